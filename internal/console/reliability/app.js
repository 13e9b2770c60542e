// The reliability dashboard: fires the configured operations and timed runs through the
// console's test API, follows their results on the event stream, and starts and stops the
// nodes of the local cluster through the cluster API. Everything it calls is on the page's own
// origin.
(function () {
  'use strict';
  var h = React.createElement;
  var useState = React.useState, useEffect = React.useEffect, useRef = React.useRef;

  var MAX_LOG = 500;
  var MAX_CHART = 120;
  var RECENT_MS = 30000;
  var EXPECTED_NODES = [1, 2, 3];

  function getJSON(url) {
    return fetch(url, { headers: { 'Accept': 'application/json' } }).then(function (r) {
      if (!r.ok) return r.text().then(function (t) { throw new Error(t.trim() || ('HTTP ' + r.status)); });
      return r.json();
    });
  }

  function postJSON(url, body) {
    return fetch(url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body || {})
    }).then(function (r) {
      if (!r.ok) return r.text().then(function (t) { throw new Error(t.trim() || ('HTTP ' + r.status)); });
      return r.json();
    });
  }

  function isError(res) { return !!res.error || res.status >= 400; }

  function average(values) {
    if (!values.length) return null;
    var sum = 0;
    for (var i = 0; i < values.length; i++) sum += values[i];
    return sum / values.length;
  }

  // Averages over the last 30 seconds when there are results in them, else over all.
  function averageLatency(results, op) {
    var now = Date.now();
    var all = [], recent = [];
    for (var i = 0; i < results.length; i++) {
      var r = results[i];
      if (r.operation !== op || r.error) continue;
      all.push(r.latency_ms);
      if (now - r.receivedAt <= RECENT_MS) recent.push(r.latency_ms);
    }
    return average(recent.length ? recent : all);
  }

  function fmtMs(v) { return v === null ? '\u2014' : v.toFixed(1) + ' ms'; }

  function timeOf(ts) {
    var d = new Date(ts);
    return isNaN(d.getTime()) ? ts : d.toLocaleTimeString();
  }

  function Clock() {
    var s = useState(new Date()), now = s[0], setNow = s[1];
    useEffect(function () {
      var t = setInterval(function () { setNow(new Date()); }, 1000);
      return function () { clearInterval(t); };
    }, []);
    return h('span', { className: 'clock', 'data-testid': 'clock' }, now.toLocaleTimeString());
  }

  function Stat(props) {
    return h('div', { className: 'stat' },
      h('b', { className: props.className || '', 'data-testid': props.testid }, props.value),
      h('span', null, props.label));
  }

  function StatsBar(props) {
    var results = props.results;
    var errors = 0;
    for (var i = 0; i < results.length; i++) if (isError(results[i])) errors++;
    var running = props.nodes.filter(function (n) { return n.running; }).length;
    var health = running === 0 ? 'Down' : (running >= EXPECTED_NODES.length ? 'Healthy' : 'Degraded');
    var active = props.runs.filter(function (r) { return r.active; }).length;
    return h('section', { className: 'stats' },
      h(Stat, { label: 'Active runs', value: active, testid: 'active-runs' }),
      h(Stat, { label: 'Total operations', value: results.length, testid: 'total-ops' }),
      h(Stat, { label: 'Avg read latency', value: fmtMs(averageLatency(results, 'READ')) }),
      h(Stat, { label: 'Avg write latency', value: fmtMs(averageLatency(results, 'WRITE')) }),
      h(Stat, { label: 'Active nodes', value: running + ' / ' + EXPECTED_NODES.length }),
      h(Stat, { label: 'Errors', value: errors, testid: 'errors' }),
      h(Stat, { label: 'Cluster health', value: health, className: health }));
  }

  function Operation(props) {
    var op = props.op;
    var s = useState(null), last = s[0], setLast = s[1];
    var b = useState(false), busy = b[0], setBusy = b[1];
    function fire() {
      setBusy(true);
      postJSON('/api/test/op', { operation: props.name })
        .then(function (res) { setLast(res); })
        .catch(function (e) { setLast({ error: e.message }); })
        .then(function () { setBusy(false); });
    }
    var label = props.name.toUpperCase();
    var lastText = null;
    if (last) {
      lastText = last.error ? ('Error: ' + last.error)
        : (last.status + ' in ' + last.latency_ms.toFixed(1) + ' ms, ' + last.bytes + ' bytes');
    }
    return h('div', { className: 'op' },
      h('button', { className: 'action', disabled: busy, onClick: fire }, label),
      h('code', null, op ? (op.method + ' ' + op.path) : 'Not configured'),
      lastText && h('span', { className: 'result' + (last && isError(last) ? ' ERR' : '') }, lastText));
  }

  function BurstPanel(props) {
    var f = useState({ name: 'run1', duration: '10', interval: '200', ratio: '0.7' });
    var form = f[0], setForm = f[1];
    var e = useState(''), message = e[0], setMessage = e[1];
    function set(key) {
      return function (ev) {
        var next = Object.assign({}, form);
        next[key] = ev.target.value;
        setForm(next);
      };
    }
    function start(ev) {
      ev.preventDefault();
      postJSON('/api/test/burst', {
        name: form.name,
        duration_seconds: parseInt(form.duration, 10) || 0,
        interval_ms: parseInt(form.interval, 10) || 0,
        read_ratio: parseFloat(form.ratio) || 0
      }).then(function (res) {
        setMessage(res.status === 'already_running' ? ('Run ' + res.name + ' is already running') : '');
        props.onStarted(res.name);
      }).catch(function (err) { setMessage(err.message); });
    }
    function stop(name) {
      postJSON('/api/test/burst/' + encodeURIComponent(name) + '/stop')
        .catch(function (err) { setMessage(err.message); });
    }
    function field(label, key, type, step) {
      return h('label', null, label,
        h('input', { type: type, step: step, value: form[key], onChange: set(key) }));
    }
    return h('section', null,
      h('h2', null, 'Burst testing'),
      h('form', { className: 'burst', onSubmit: start },
        field('Run name', 'name', 'text'),
        field('Duration (s)', 'duration', 'number', '1'),
        field('Interval (ms)', 'interval', 'number', '1'),
        field('Read ratio', 'ratio', 'number', '0.05'),
        h('button', { className: 'action', type: 'submit' }, 'Start')),
      message && h('div', { className: 'note' }, message),
      h('table', { 'data-testid': 'runs' },
        h('thead', null, h('tr', null, h('th', null, 'Run'), h('th', null, 'State'), h('th', null, 'Results'), h('th', null, ''))),
        h('tbody', null, props.runs.map(function (r) {
          return h('tr', { key: r.name },
            h('td', null, r.name),
            h('td', null, r.active ? 'running' : 'done'),
            h('td', null, r.count),
            h('td', null, h('button', {
              className: 'action danger', disabled: !r.active, onClick: function () { stop(r.name); }
            }, 'Stop')));
        }))));
  }

  function NodePanel(props) {
    var s = useState(''), flash = s[0], setFlash = s[1];
    var e = useState(''), error = e[0], setError = e[1];
    function act(id, action) {
      return postJSON('/api/cluster/node/' + id + '/' + action)
        .then(function () { setError(''); props.refresh(); })
        .catch(function (err) { setError(err.message); });
    }
    function startAll() {
      Promise.all(EXPECTED_NODES.map(function (id) { return act(id, 'start'); }));
      setFlash('All nodes start requested');
      setTimeout(function () { setFlash(''); }, 4000);
    }
    var byId = {};
    props.nodes.forEach(function (n) { byId[n.node_id] = n; });
    return h('section', null,
      h('h2', null, 'Node management'),
      h('table', null,
        h('thead', null, h('tr', null, h('th', null, 'Node'), h('th', null, 'Port'), h('th', null, 'PID'), h('th', null, 'State'), h('th', null, ''))),
        h('tbody', null, EXPECTED_NODES.map(function (id) {
          var n = byId[id];
          var running = !!(n && n.running);
          return h('tr', { key: id },
            h('td', null, 'Node ' + id),
            h('td', null, n && n.port ? n.port : '\u2014'),
            h('td', null, n && n.pid ? n.pid : '\u2014'),
            h('td', { className: running ? 'Healthy' : 'Down' }, running ? 'running' : 'stopped'),
            h('td', null, h('button', {
              className: 'action ' + (running ? 'danger' : 'secondary'),
              onClick: function () { act(id, running ? 'stop' : 'start'); }
            }, running ? 'Stop' : 'Start')));
        }))),
      h('div', { style: { marginTop: '10px' } },
        h('button', { className: 'action', onClick: startAll }, 'Start All'),
        flash && h('span', { className: 'flash' }, flash)),
      error && h('div', { className: 'note ERR' }, error),
      h('p', { className: 'note' },
        'The platform spreads the state of a service over the nodes of its cluster by sharding: ' +
        'each entity lives in one shard, and each shard on one node. When a node fails, its shards ' +
        'move to the nodes that remain. Expect brief latency spikes while the moved entities recover ' +
        'their state; no data is lost.'));
  }

  function LatencyChart(props) {
    var reads = props.reads, writes = props.writes;
    var max = 1;
    reads.concat(writes).forEach(function (v) { if (v > max) max = v; });
    function points(values) {
      if (values.length < 2) return '';
      return values.map(function (v, i) {
        var x = (i / (MAX_CHART - 1)) * 1000;
        var y = 150 - (v / max) * 140;
        return x.toFixed(1) + ',' + y.toFixed(1);
      }).join(' ');
    }
    return h('section', { className: 'chart' },
      h('h2', null, 'Latency'),
      h('div', { className: 'legend' },
        h('span', { className: 'READ' }, '\u25cf Read'),
        h('span', { className: 'WRITE' }, '\u25cf Write'),
        h('span', null, 'max ' + max.toFixed(1) + ' ms')),
      h('svg', { viewBox: '0 0 1000 160', preserveAspectRatio: 'none' },
        h('polyline', { points: points(reads), fill: 'none', stroke: '#58a6ff', strokeWidth: 2 }),
        h('polyline', { points: points(writes), fill: 'none', stroke: '#bc8cff', strokeWidth: 2 })));
  }

  function TransactionLog(props) {
    return h('section', { className: 'log' },
      h('h2', null, 'Transaction log'),
      h('table', { 'data-testid': 'transaction-log' },
        h('thead', null, h('tr', null, h('th', null, 'Time'), h('th', null, 'Operation'), h('th', null, 'Latency'), h('th', null, 'Status'))),
        h('tbody', null, props.results.slice().reverse().map(function (r) {
          var failed = !!r.error;
          return h('tr', { key: r.seq, className: 'tx', title: r.error || '' },
            h('td', null, timeOf(r.timestamp)),
            h('td', { className: r.operation }, r.operation),
            h('td', null, r.latency_ms.toFixed(1) + ' ms'),
            h('td', { className: failed || r.status >= 400 ? 'ERR' : '' }, failed ? 'ERR' : String(r.status)));
        }))));
  }

  function Dashboard(props) {
    var config = props.config;
    var rs = useState([]), results = rs[0], setResults = rs[1];
    var rn = useState([]), runs = rn[0], setRuns = rn[1];
    var nd = useState([]), nodes = nd[0], setNodes = nd[1];
    var cn = useState('connecting'), stream = cn[0], setStream = cn[1];
    var seq = useRef(0);

    // Results reach the page twice: in the replies of the operation and run routes, and as
    // "test_result" events. The log, the chart and the statistics take them from the events
    // only, so that each result counts once; the replies drive the buttons and the run list.
    useEffect(function () {
      var source = new EventSource('/api/test/events');
      source.onopen = function () { setStream('live'); };
      source.onerror = function () { setStream('reconnecting'); };
      source.onmessage = function (msg) {
        var ev;
        try { ev = JSON.parse(msg.data); } catch (e) { return; }
        if (ev.type === 'connected') {
          setStream('live');
        } else if (ev.type === 'test_result' && ev.data) {
          var r = Object.assign({}, ev.data, { seq: ++seq.current, receivedAt: Date.now() });
          setResults(function (prev) {
            var next = prev.concat([r]);
            return next.length > MAX_LOG ? next.slice(next.length - MAX_LOG) : next;
          });
        } else if (ev.type === 'burst_complete') {
          setRuns(function (prev) {
            return prev.map(function (run) { return run.name === ev.data ? Object.assign({}, run, { active: false }) : run; });
          });
        }
      };
      return function () { source.close(); };
    }, []);

    // The active runs' new results, every 500 ms.
    useEffect(function () {
      var t = setInterval(function () {
        runs.filter(function (r) { return r.active; }).forEach(function (run) {
          getJSON('/api/test/burst/' + encodeURIComponent(run.name) + '/results').then(function (res) {
            setRuns(function (prev) {
              return prev.map(function (r) {
                if (r.name !== run.name) return r;
                return Object.assign({}, r, { active: res.active, count: r.count + (res.results || []).length });
              });
            });
          }).catch(function () {});
        });
      }, 500);
      return function () { clearInterval(t); };
    }, [runs]);

    function refreshNodes() {
      getJSON('/api/cluster/status').then(function (res) { setNodes(res.nodes || []); }).catch(function () {});
    }
    useEffect(function () {
      refreshNodes();
      var t = setInterval(refreshNodes, 2000);
      return function () { clearInterval(t); };
    }, []);

    function onStarted(name) {
      setRuns(function (prev) {
        var others = prev.filter(function (r) { return r.name !== name; });
        var existing = prev.filter(function (r) { return r.name === name; })[0];
        if (existing && existing.active) return prev;
        return others.concat([{ name: name, active: true, count: 0 }]);
      });
    }

    var ops = config.operations || {};
    var reads = [], writes = [];
    results.forEach(function (r) {
      if (r.error) return;
      if (r.operation === 'READ') reads.push(r.latency_ms);
      if (r.operation === 'WRITE') writes.push(r.latency_ms);
    });
    return h('div', null,
      h('header', null,
        h('h1', { 'data-testid': 'service-name' }, config.service.name),
        h('span', { className: 'badge' }, 'local development only'),
        h('span', { className: 'badge', 'data-testid': 'stream-state' }, 'events: ' + stream),
        h(Clock)),
      h('nav', { className: 'tabs' },
        h('button', { className: 'tab active' }, 'Local Cluster'),
        h('button', { className: 'tab', disabled: true }, 'Remote Cluster', h('small', null, 'Coming in Phase 2'))),
      h('main', null,
        h(StatsBar, { results: results, runs: runs, nodes: nodes }),
        h('section', null,
          h('h2', null, 'Operations'),
          h(Operation, { name: 'read', op: ops.read }),
          h(Operation, { name: 'write', op: ops.write })),
        h(BurstPanel, { runs: runs, onStarted: onStarted }),
        h(NodePanel, { nodes: nodes, refresh: refreshNodes }),
        h(LatencyChart, { reads: reads.slice(-MAX_CHART), writes: writes.slice(-MAX_CHART) }),
        h(TransactionLog, { results: results })));
  }

  function NotConfigured() {
    return h('div', { className: 'empty', 'data-testid': 'not-configured' },
      h('h1', null, 'No Service Configured'),
      h('p', null, 'Run the slash command ', h('code', null, '/vexa:reliability'),
        ' in your coding agent to discover the endpoints of your service and generate ',
        h('code', null, '.vexa/reliability.yml'), '.'));
  }

  function App() {
    var s = useState(null), config = s[0], setConfig = s[1];
    var e = useState(''), error = e[0], setError = e[1];
    useEffect(function () {
      getJSON('/api/test/config').then(function (cfg) {
        setConfig(cfg);
        if (cfg.configured && cfg.service) document.title = 'Reliability - ' + cfg.service.name;
      }).catch(function (err) { setError(err.message); });
    }, []);
    if (error) return h('div', { className: 'empty' }, h('h1', null, 'Cannot reach the console'), h('p', null, error));
    if (!config) return h('div', { className: 'empty' }, 'Loading\u2026');
    if (!config.configured) return h(NotConfigured);
    return h(Dashboard, { config: config });
  }

  ReactDOM.createRoot(document.getElementById('root')).render(h(App));
})();
