#!/usr/bin/env bash
# Crash test of the program's writes (not part of CI). Parallel writers run `vexa specify
# attest` (one project's record, under its lock) and `vexa config set` (the user's
# configuration, under its lock) in a throwaway home and project; a share of the runs is killed
# with SIGKILL at a random moment of its life. Afterwards every write the program acknowledged
# (exit status 0 and its success text) must be in its file, every file must parse, and once a
# last write has run beside them no temporary file may be left. Prints the figures; exits 1
# when anything acknowledged was lost, a file does not parse or a temporary file stayed.
#
#   scripts/crash.sh [SECONDS]       (default 60)
#   VEXA=path/to/vexa                the program (default: the optimised build)
#   WRITERS=8 KILL_PERCENT=50        writers at a time (half of each kind), share of runs killed
#   KEEP=1                           keep the throwaway folders for a look afterwards
#
# A holder killed inside the record's lock blocks the project's record writes until the lock is
# 120 s old; those runs fail ("held by another writer") and are counted as refused, not lost.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
vexa="${VEXA:-$root/build-release/cmd/vexa/vexa}"
if [ ! -x "$vexa" ]; then
  echo "crash.sh: no program at $vexa; build it with scripts/build.sh release vexa, or set VEXA" >&2
  exit 2
fi
exec python3 - "$vexa" "${1:-60}" "${WRITERS:-8}" "${KILL_PERCENT:-50}" "${KEEP:-}" <<'PY'
import collections, json, os, random, re, shutil, subprocess, sys, tempfile, threading, time

vexa, duration, writers, kill_percent, keep = sys.argv[1], float(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
work = tempfile.mkdtemp(prefix="vexa-crash-")
home, proj = os.path.join(work, "home"), os.path.join(work, "proj")
os.makedirs(home)
os.makedirs(os.path.join(proj, ".vexa"))
env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "HOME": home, "VEXA_CLI_DISABLE_VERSION_CHECK": "true",
       "VEXA_DISABLE_PROMPTS": "true"}
record_lock = os.path.join(proj, ".vexa/record/.locks/.exit-conditions.lock")


def run(args, kill_after=None):
    """Runs the program; with kill_after, sends SIGKILL once that many seconds have passed. The
    child is not collected before the signal, so its id can name no other process."""
    p = subprocess.Popen([vexa] + args, env=env, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    killed = False
    if kill_after is not None:
        try:
            p.wait(timeout=kill_after)
        except subprocess.TimeoutExpired:
            p.kill()
            killed = True
    out, err = p.communicate()
    return p.returncode, out.decode(errors="replace"), err.decode(errors="replace"), killed


def command(kind, key):
    if kind == "attest":
        return ["specify", "attest", key, "--dir", proj], "attested %s\n" % key
    return ["config", "set", key, "v-" + key], ""


def acknowledged(kind, key, status, out, err):
    if status != 0:
        return False
    return out == "attested %s\n" % key if kind == "attest" else err == "%s set\n" % key


# How long an undisturbed run takes, so that kills land anywhere in a run's life.
span = {}
for kind in ("attest", "config"):
    times = []
    for i in range(5):
        key = "calibrate_%s_%d" % (kind, i)
        started = time.monotonic()
        status, out, err, _ = run(command(kind, key)[0])
        times.append(time.monotonic() - started)
        if not acknowledged(kind, key, status, out, err):
            sys.exit("crash.sh: an undisturbed run failed: %s %s" % (out, err))
    span[kind] = max(times) * 1.2

lock = threading.Lock()
acked = {"attest": set(["calibrate_attest_%d" % i for i in range(5)]),
         "config": set(["calibrate_config_%d" % i for i in range(5)])}
stats = collections.Counter()
refusals = collections.Counter()
start_wall = time.time()
deadline = time.monotonic() + duration


def writer(n, kind):
    i = 0
    while time.monotonic() < deadline:
        i += 1
        key = "w%d_%d" % (n, i)
        args, _ = command(kind, key)
        kill_after = random.uniform(0, span[kind]) if random.randrange(100) < kill_percent else None
        status, out, err, killed = run(args, kill_after)
        with lock:
            stats["runs " + kind] += 1
            if acknowledged(kind, key, status, out, err):
                acked[kind].add(key)
                stats["acknowledged " + kind] += 1
            elif killed:
                stats["killed " + kind] += 1
            else:
                stats["refused " + kind] += 1
                first = (err.strip().splitlines() or ["(no message)"])[0]
                refusals[re.sub(r"[0-9]+", "N", re.sub(r"/[^\s);]+", "PATH", first))] += 1


threads = [threading.Thread(target=writer, args=(n, "attest" if n % 2 == 0 else "config")) for n in range(writers)]
for t in threads:
    t.start()
for t in threads:
    t.join()
ran = time.time() - start_wall


def temporaries():
    found = []
    for top in (os.path.join(home, ".vexa"), os.path.join(proj, ".vexa")):
        for folder, _, names in os.walk(top):
            found += [os.path.join(folder, n) for n in names
                      if (n.startswith(".") and n.endswith(".tmp")) or n.startswith(".tmp-")]
    return found


def locks():
    found = []
    for top in (os.path.join(home, ".vexa"), os.path.join(proj, ".vexa")):
        for folder, _, names in os.walk(top):
            found += [os.path.join(folder, n) for n in names if n.endswith(".lock") or n.endswith(".break")]
    return found


def record_lock_age():
    try:
        return time.time() - os.path.getmtime(record_lock)
    except FileNotFoundError:
        return None


left_by_kills = len(temporaries())
locks_by_kills = len(locks())
# A lock a killed holder left frees itself at 120 s; the last writes wait for that.
waited = 0
while waited < 130:
    age = record_lock_age()
    if age is None or age >= 121:
        break
    time.sleep(1)
    waited += 1
final = [run(command("attest", "final")[0]), run(command("config", "final")[0])]
if not acknowledged("attest", "final", *final[0][:3]) or not acknowledged("config", "final", *final[1][:3]):
    print("crash.sh: the last undisturbed writes failed: %r" % (final,))
    stats["final failed"] += 1
acked["attest"].add("final")
acked["config"].add("final")
stale_temporaries = [t for t in temporaries() if os.path.getmtime(t) < start_wall + ran]

# Every file must parse, by the program's own readers and by a YAML parser when there is one.
unreadable = []
status, out, err, _ = run(["config", "list", "-o", "json"])
config = json.loads(out) if status == 0 else {}
if status != 0:
    unreadable.append("config.yaml (vexa config list: %s)" % err.strip())
status, out, err, _ = run(["specify", "mode", "--dir", proj])
if status != 0:
    unreadable.append("exit-conditions.yaml (vexa specify mode: %s)" % err.strip())
state_text = open(os.path.join(proj, ".vexa/exit-conditions.yaml")).read()
try:
    import yaml
    for path in (os.path.join(home, ".vexa/config.yaml"), os.path.join(home, ".vexa/cache.yaml"),
                 os.path.join(proj, ".vexa/exit-conditions.yaml")):
        try:
            yaml.safe_load(open(path))
        except Exception as e:
            unreadable.append("%s (%s)" % (path, e))
    attested = set((yaml.safe_load(state_text) or {}).get("attestations") or {})
except ImportError:
    attested = set(re.findall(r"^  (\S+):$", state_text, re.M))

lost_attest = sorted(k for k in acked["attest"] if k not in attested)
lost_config = sorted(k for k in acked["config"] if config.get(k) != "v-" + k)
print("crash test: %.0f s, %d writers (%d attest, %d config), %d%% of runs killed at a random moment"
      % (ran, writers, (writers + 1) // 2, writers // 2, kill_percent))
for kind in ("attest", "config"):
    print("  %-6s runs %d: acknowledged %d, killed %d, refused %d (random kill within %.0f ms)"
          % (kind, stats["runs " + kind], stats["acknowledged " + kind], stats["killed " + kind],
             stats["refused " + kind], span[kind] * 1000))
for reason, n in refusals.most_common():
    print("    refused %d: %s" % (n, reason))
print("  left by killed runs at the end: %d temporary files, %d lock files; waited %d s for the record lock"
      " to free itself; lock files left after the last writes: %d" % (left_by_kills, locks_by_kills, waited,
                                                                       len(locks())))
print("lost acknowledged writes: %d (attest %d of %d, config %d of %d)"
      % (len(lost_attest) + len(lost_config), len(lost_attest), len(acked["attest"]), len(lost_config),
         len(acked["config"])))
print("unreadable files: %d%s" % (len(unreadable), "".join("\n  " + u for u in unreadable)))
print("temporary files older than the run left after a last write: %d%s"
      % (len(stale_temporaries), "".join("\n  " + t for t in stale_temporaries)))
for k in (lost_attest + lost_config)[:20]:
    print("  lost: %s" % k)
failed = lost_attest or lost_config or unreadable or stale_temporaries or stats["final failed"]
if keep or failed:
    print("files kept in %s" % work)
else:
    shutil.rmtree(work)
sys.exit(1 if failed else 0)
PY
