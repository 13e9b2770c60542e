// File serving for the console page.
#include "internal/console/spa.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/console/http1.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::console {

namespace {

std::string SpaHttpTime(time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

bool SpaParseHttpTime(const std::string& s, time_t* out) {
  std::tm tm{};
  const char* end = strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (end == nullptr || *end != '\0') return false;
  *out = timegm(&tm);
  return true;
}

bool SpaReadAll(int fd, off_t offset, size_t length, std::string* out) {
  out->resize(length);
  size_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd, out->data() + done, length - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void SpaDirList(httpx::ResponseWriter& w, const httpx::Request& r, const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) {
    HttpError(w, "Error reading directory", 500);
    return;
  }
  std::vector<std::pair<std::string, bool>> names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n, fsutil::IsDir(path + "/" + n));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  std::string body = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (auto& [n, dir] : names) {
    std::string shown = n + (dir ? "/" : "");
    std::string href;
    for (char c : shown) {
      unsigned char u = static_cast<unsigned char>(c);
      if (std::isalnum(u) || std::string_view("-._~/").find(c) != std::string_view::npos) {
        href.push_back(c);
      } else {
        href += Sprintf("%%%02X", u);
      }
    }
    body += "<a href=\"" + HtmlEscape(href) + "\">" + HtmlEscape(shown) + "</a>\n";
  }
  body += "</pre>\n";
  w.header().Set("Content-Type", "text/html; charset=utf-8");
  if (r.method != "HEAD") (void)w.Write(body);
}

}  // namespace

std::string ContentTypeByExtension(const std::string& name) {
  size_t dot = name.rfind('.');
  size_t slash = name.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = text::ToLower(name.substr(dot));
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".json", "application/json"},
      {".map", "application/json"},          {".svg", "image/svg+xml"},
      {".png", "image/png"},                 {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},               {".gif", "image/gif"},
      {".webp", "image/webp"},               {".ico", "image/vnd.microsoft.icon"},
      {".avif", "image/avif"},               {".woff", "font/woff"},
      {".woff2", "font/woff2"},              {".ttf", "font/ttf"},
      {".otf", "font/otf"},                  {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},         {".xml", "text/xml; charset=utf-8"},
      {".pdf", "application/pdf"},           {".webmanifest", "application/manifest+json"},
  };
  for (const auto& [e, t] : kTypes) {
    if (ext == e) return t;
  }
  return "";
}

void ServeFile(httpx::ResponseWriter& w, const httpx::Request& r, const std::string& path) {
  // A ".." element in the request path could only come from a request that bypassed the
  // route table's cleaning; refuse it rather than guess.
  for (const auto& e : text::Split(r.path, "/")) {
    if (e == "..") {
      HttpError(w, "invalid URL path", 400);
      return;
    }
  }
  if (r.path.ends_with("/index.html")) {
    Redirect(w, r, "./", 301);
    return;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == EACCES) {
      HttpError(w, "403 Forbidden", 403);
    } else {
      NotFound(w);
    }
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    HttpError(w, "500 Internal Server Error", 500);
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    if (!r.path.ends_with("/")) {
      std::string base = r.path.substr(r.path.rfind('/') + 1);
      std::string target = base + "/";
      if (!r.raw_query.empty()) target += "?" + r.raw_query;
      Redirect(w, r, target, 301);
      return;
    }
    std::string index = path + "/index.html";
    if (fsutil::IsFile(index)) {
      ServeFile(w, r, index);
      return;
    }
    SpaDirList(w, r, path);
    return;
  }
  std::string type = ContentTypeByExtension(path);
  size_t size = static_cast<size_t>(st.st_size);
  time_t mtime = st.st_mtime;
  std::string ims = r.header.Get("If-Modified-Since");
  time_t since = 0;
  if ((r.method == "GET" || r.method == "HEAD") && !ims.empty() && SpaParseHttpTime(ims, &since) &&
      mtime <= since) {
    ::close(fd);
    w.header().Del("Content-Type");
    w.header().Del("Content-Length");
    w.header().Set("Last-Modified", SpaHttpTime(mtime));
    w.WriteHeader(304);
    return;
  }
  if (type.empty()) {
    std::string head;
    if (!SpaReadAll(fd, 0, std::min<size_t>(512, size), &head)) head.clear();
    type = SniffContentType(head);
  }
  w.header().Set("Last-Modified", SpaHttpTime(mtime));
  w.header().Set("Accept-Ranges", "bytes");
  w.header().Set("Content-Type", type);
  size_t start = 0, length = size;
  int status = 200;
  std::string range = r.header.Get("Range");
  if (!range.empty() && range.starts_with("bytes=") && range.find(',') == std::string::npos) {
    std::string spec = range.substr(6);
    size_t dash = spec.find('-');
    bool ok = dash != std::string::npos;
    std::string a = ok ? std::string(text::TrimSpace(spec.substr(0, dash))) : "";
    std::string b = ok ? std::string(text::TrimSpace(spec.substr(dash + 1))) : "";
    auto digits = [](const std::string& s) {
      return !s.empty() && s.size() < 19 && s.find_first_not_of("0123456789") == std::string::npos;
    };
    if (ok && a.empty() && digits(b)) {
      size_t n = std::stoull(b);
      if (n == 0) ok = false;
      if (n > size) n = size;
      start = size - n;
      length = n;
    } else if (ok && digits(a) && (b.empty() || digits(b))) {
      start = std::stoull(a);
      if (start >= size) ok = false;
      size_t end = b.empty() ? size - 1 : std::min<size_t>(std::stoull(b), size - 1);
      if (ok && end < start) ok = false;
      if (ok) length = end - start + 1;
    } else {
      ok = false;
    }
    if (!ok) {
      ::close(fd);
      w.header().Set("Content-Range", Sprintf("bytes */%d", size));
      HttpError(w, "invalid range: failed to overlap", 416);
      return;
    }
    status = 206;
    w.header().Set("Content-Range", Sprintf("bytes %d-%d/%d", start, start + length - 1, size));
  }
  w.header().Set("Content-Length", std::to_string(length));
  w.WriteHeader(status);
  if (r.method != "HEAD") {
    std::string chunk;
    size_t off = start, left = length;
    while (left > 0) {
      size_t n = std::min<size_t>(left, 1 << 16);
      if (!SpaReadAll(fd, static_cast<off_t>(off), n, &chunk)) break;
      if (!w.Write(chunk).ok()) break;
      off += n;
      left -= n;
    }
  }
  ::close(fd);
}

Handler SpaHandler(std::string dir) {
  return [dir = std::move(dir)](httpx::ResponseWriter& w, httpx::Request& r) {
    // The page is only ever read. Any other method on a path no route owns is a client that
    // expected something here (an exporter posting to /v1/traces, say): the page with 200
    // would tell it its data arrived.
    if (r.method != "GET" && r.method != "HEAD") {
      NotFound(w);
      return;
    }
    if (r.path.starts_with("/assets/")) {
      std::string clean_dir = fsutil::CleanPath(dir);
      std::string target = fsutil::CleanPath(dir + "/" + r.path);
      // Judged on whole path elements, so that a sibling folder whose name merely begins with
      // the page folder's name is never served.
      if (!fsutil::Within(clean_dir, target)) {
        NotFound(w);
        return;
      }
      ServeFile(w, r, target);
      return;
    }
    ServeFile(w, r, dir + "/index.html");
  };
}

}  // namespace vexa::console
