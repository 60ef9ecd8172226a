#include "unit_file.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

namespace sysd {
namespace {

constexpr const char* kBlanks = " \t\n\r";

std::string strip(const std::string& s) {
  auto b = s.find_first_not_of(kBlanks);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(kBlanks) - b + 1);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

FileStamp stampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec,
          static_cast<long long>(st.st_size)};
}

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::string> dropinFiles(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 5 && n.ends_with(".conf") && isRegularFile(dir + "/" + n)) names.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  for (auto& n : names) n = dir + "/" + n;
  return names;
}

std::optional<bool> parseBool(const std::string& v) {
  static const std::set<std::string> yes = {"1", "yes", "y", "true", "t", "on"};
  static const std::set<std::string> no = {"0", "no", "n", "false", "f", "off"};
  std::string l = v;
  std::transform(l.begin(), l.end(), l.begin(), ::tolower);
  if (yes.count(l)) return true;
  if (no.count(l)) return false;
  return std::nullopt;
}

// "5", "5s", "500ms", "2min", "1h", "infinity" -> seconds.
std::optional<double> parseSeconds(const std::string& v) {
  if (v == "infinity") return 1e9;
  static const std::vector<std::pair<std::string, double>> units = {
      {"usec", 1e-6}, {"us", 1e-6}, {"msec", 1e-3}, {"ms", 1e-3}, {"min", 60},
      {"sec", 1},     {"s", 1},     {"m", 60},      {"hr", 3600}, {"h", 3600}};
  double total = 0;
  std::string rest = v;
  bool any = false;
  while (!(rest = strip(rest)).empty()) {
    size_t n = 0;
    double num = 0;
    try {
      num = std::stod(rest, &n);
    } catch (...) {
      return std::nullopt;
    }
    rest = strip(rest.substr(n));
    double factor = 1;
    for (const auto& [suffix, f] : units) {
      if (rest.rfind(suffix, 0) == 0) {
        factor = f;
        rest = rest.substr(suffix.size());
        break;
      }
    }
    total += num * factor;
    any = true;
  }
  if (!any) return std::nullopt;
  return total;
}

std::string firstLine(const std::string& path) {
  std::string t = readFile(path);
  return strip(t.substr(0, t.find('\n')));
}

std::string osRelease(const std::string& key) {
  std::istringstream in(readFile("/etc/os-release"));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + "=", 0) == 0) {
      std::string v = line.substr(key.size() + 1);
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'')) v = v.substr(1, v.size() - 2);
      return v;
    }
  }
  return "";
}

// Undoes unit-name escaping: "\xNN" bytes, and "-" standing for "/".
std::string unescapeName(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '-') {
      out += '/';
    } else if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
      out += static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// One C escape after a backslash at s[i]; appends the result and returns the characters
// consumed after the backslash, or 0 when the escape is not valid.
size_t cunescapeOne(const std::string& s, size_t i, std::string& out) {
  if (i >= s.size()) return 0;
  auto hex = [&](size_t at, size_t n, unsigned long& v) {
    if (at + n > s.size()) return false;
    v = 0;
    for (size_t k = 0; k < n; ++k) {
      char c = s[at + k];
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
      v = v * 16 +
          static_cast<unsigned long>(std::isdigit(c) ? c - '0' : (std::tolower(c) - 'a' + 10));
    }
    return true;
  };
  auto utf8 = [&](unsigned long cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  };
  static const std::map<char, char> simple = {{'a', '\a'}, {'b', '\b'},  {'f', '\f'}, {'n', '\n'},
                                              {'r', '\r'}, {'t', '\t'},  {'v', '\v'}, {'\\', '\\'},
                                              {'"', '"'},  {'\'', '\''}, {'s', ' '}};
  char c = s[i];
  if (auto it = simple.find(c); it != simple.end()) {
    out += it->second;
    return 1;
  }
  unsigned long v = 0;
  if (c == 'x') {
    if (!hex(i + 1, 2, v) || v == 0) return 0;
    out += static_cast<char>(v);
    return 3;
  }
  if (c == 'u' || c == 'U') {
    size_t n = c == 'u' ? 4 : 8;
    if (!hex(i + 1, n, v) || v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    utf8(v);
    return n + 1;
  }
  if (c >= '0' && c <= '7') {
    if (i + 3 > s.size()) return 0;
    v = 0;
    for (size_t k = 0; k < 3; ++k) {
      char d = s[i + k];
      if (d < '0' || d > '7') return 0;
      v = v * 8 + static_cast<unsigned long>(d - '0');
    }
    if (v == 0 || v > 255) return 0;
    out += static_cast<char>(v);
    return 3;
  }
  return 0;
}

bool isBlank(char c) {
  return std::strchr(kBlanks, c) != nullptr && c != '\0';
}

// One word from s at i (quotes removed, escapes resolved); false on a syntax error.
bool extractWord(const std::string& s, size_t& i, std::string& word, std::string& error) {
  word.clear();
  char quote = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '\\') {
      size_t used = cunescapeOne(s, i + 1, word);
      if (used == 0) {
        error = "Invalid escape sequence";
        return false;
      }
      i += used + 1;
      continue;
    }
    if (quote != 0) {
      if (c == quote)
        quote = 0;
      else
        word += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (isBlank(c)) {
      break;
    } else {
      word += c;
    }
    ++i;
  }
  if (quote != 0) {
    error = "Unbalanced quoting";
    return false;
  }
  return true;
}

bool validEnvName(const std::string& n) {
  if (n.empty() || std::isdigit(static_cast<unsigned char>(n[0]))) return false;
  return std::all_of(n.begin(), n.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

// Parses an ExecStart= value (specifiers already resolved) into commands.
bool parseExec(const std::string& text, std::vector<ExecCommand>& out, std::string& error) {
  size_t i = 0;
  while (true) {
    while (i < text.size() && isBlank(text[i])) ++i;
    if (i >= text.size()) break;
    ExecCommand cmd;
    bool separateArgv0 = false;
    for (; i < text.size() && std::strchr("-@:+!", text[i]) != nullptr; ++i) {
      if (text[i] == '-') cmd.ignoreFailure = true;
      if (text[i] == '@') separateArgv0 = true;
      if (text[i] == ':') cmd.noEnvExpand = true;
      if (text[i] == '+') cmd.fullPrivileges = true;
    }
    std::vector<std::string> words;
    while (true) {
      while (i < text.size() && isBlank(text[i])) ++i;
      if (i >= text.size()) break;
      auto endsWord = [&](size_t at) { return at >= text.size() || isBlank(text[at]); };
      if (text[i] == ';' && endsWord(i + 1)) {
        ++i;
        break;
      }
      if (text.compare(i, 2, "\\;") == 0 && endsWord(i + 2)) {
        words.push_back(";");
        i += 2;
        continue;
      }
      std::string w;
      if (!extractWord(text, i, w, error)) return false;
      words.push_back(w);
    }
    if (words.empty()) {
      error = "Empty executable name or zero length argument";
      return false;
    }
    cmd.path = words[0];
    if (separateArgv0) words.erase(words.begin());
    if (words.empty()) {
      error = "Empty executable name or zero length argument";
      return false;
    }
    if (cmd.path.empty() || (cmd.path[0] != '/' && cmd.path.find('/') != std::string::npos)) {
      error = "Neither a valid executable name nor an absolute path: " + cmd.path;
      return false;
    }
    cmd.argv = std::move(words);
    out.push_back(std::move(cmd));
  }
  return true;
}

const std::set<std::string> kIgnoredKeys = {"Documentation",
                                            "After",
                                            "Before",
                                            "Wants",
                                            "Requires",
                                            "BindsTo",
                                            "PartOf",
                                            "Conflicts",
                                            "StartLimitIntervalSec",
                                            "StartLimitBurst",
                                            "DefaultDependencies",
                                            "ConditionPathExists",
                                            "NoNewPrivileges",
                                            "LimitNOFILE",
                                            "PrivateTmp",
                                            "ProtectSystem",
                                            "ReadWritePaths",
                                            "AmbientCapabilities",
                                            "CapabilityBoundingSet",
                                            "KillMode",
                                            "TimeoutStartSec",
                                            "StandardOutput",
                                            "StandardError",
                                            "Nice",
                                            "MakeDirectory",
                                            "DirectoryMode",
                                            "RequiredBy",
                                            "Alias",
                                            "Also",
                                            "ExecReload"};

// Applies one key=value of a section to the unit.
void applySetting(Unit& u, const std::string& section, const std::string& key,
                  const std::string& value, const std::string& where) {
  auto warn = [&](const std::string& text) { u.warnings.push_back(where + ": " + text); };
  auto resolved = [&](std::string& out) {
    std::string err;
    if (resolveSpecifiers(value, u, out, err)) return true;
    warn("Failed to resolve unit specifiers in " + value + ", ignoring: " + err);
    return false;
  };
  std::string v;
  if (section == "Unit" && key == "Description") {
    u.description = value;
  } else if (section == "Service" && key == "Type") {
    static const std::set<std::string> types = {"simple", "exec",    "oneshot",
                                                "notify", "forking", "idle"};
    if (types.count(value))
      u.type = value;
    else
      warn("Failed to parse service type, ignoring: " + value);
  } else if (section == "Service" && key == "ExecStart") {
    if (value.empty()) {
      u.execStart.clear();
      return;
    }
    if (!resolved(v)) return;
    std::vector<ExecCommand> cmds;
    std::string err;
    if (!parseExec(v, cmds, err)) {
      warn(err + ", ignoring: " + value);
      return;
    }
    u.execStart.insert(u.execStart.end(), cmds.begin(), cmds.end());
  } else if (section == "Service" && (key == "User" || key == "Group" ||
                                      key == "WorkingDirectory" || key == "SyslogIdentifier")) {
    if (!resolved(v)) return;
    (key == "User"               ? u.user
     : key == "Group"            ? u.group
     : key == "WorkingDirectory" ? u.workingDirectory
                                 : u.syslogIdentifier) = v;
  } else if (section == "Service" && key == "Environment") {
    if (value.empty()) {
      u.environment.clear();
      return;
    }
    if (!resolved(v)) return;
    std::vector<std::string> words;
    std::string err;
    if (!splitWords(v, words, err)) {
      warn("Invalid syntax, ignoring: " + value);
      return;
    }
    for (const auto& w : words) {
      auto eq = w.find('=');
      if (eq == std::string::npos || !validEnvName(w.substr(0, eq))) {
        warn("Invalid environment assignment, ignoring: " + w);
        continue;
      }
      u.environment.push_back(w);
    }
  } else if (section == "Service" && key == "EnvironmentFile") {
    if (value.empty()) {
      u.environmentFiles.clear();
    } else if (resolved(v)) {
      u.environmentFiles.push_back(v);
    }
  } else if (section == "Service" && key == "ProtectHome") {
    auto b = parseBool(value);
    if (b)
      u.protectHome = *b ? "yes" : "no";
    else if (value == "read-only" || value == "tmpfs")
      u.protectHome = value;
    else
      warn("Failed to parse protect home value, ignoring: " + value);
  } else if (section == "Service" && key == "Restart") {
    static const std::set<std::string> modes = {
        "no", "always", "on-success", "on-failure", "on-abnormal", "on-abort", "on-watchdog"};
    if (modes.count(value))
      u.restart = value;
    else
      warn("Failed to parse service restart specifier, ignoring: " + value);
  } else if (section == "Service" &&
             (key == "RestartSec" || key == "TimeoutStopSec" || key == "TimeoutSec")) {
    auto s = parseSeconds(value);
    if (!s)
      warn("Failed to parse " + key + "= parameter, ignoring: " + value);
    else if (key == "RestartSec")
      u.restartSec = *s;
    else
      u.timeoutStopSec = *s;
  } else if (section == "Service" && key == "RemainAfterExit") {
    auto b = parseBool(value);
    if (b)
      u.remainAfterExit = *b;
    else
      warn("Failed to parse boolean value, ignoring: " + value);
  } else if (section == "Path" && (key == "PathExists" || key == "PathChanged" ||
                                   key == "PathModified" || key == "DirectoryNotEmpty")) {
    if (value.empty()) {
      u.watches.clear();
    } else if (resolved(v)) {
      if (v.empty() || v[0] != '/')
        warn("Path is not absolute, ignoring: " + v);
      else
        u.watches.push_back({key, v});
    }
  } else if (section == "Path" && key == "Unit") {
    if (resolved(v)) u.triggers = normalizeUnitName(v);
  } else if (section == "Install" && key == "WantedBy") {
    if (value.empty()) {
      u.wantedBy.clear();
      return;
    }
    std::istringstream words(value);
    for (std::string w; words >> w;) u.wantedBy.push_back(w);
  } else if (!kIgnoredKeys.count(key)) {
    warn("Unknown key name '" + key + "' in section '" + section + "', ignoring.");
  }
}

void parseFile(Unit& u, const std::string& path) {
  std::istringstream in(readFile(path));
  std::string section, pending;
  int lineNo = 0, startLine = 0;
  for (std::string raw; std::getline(in, raw);) {
    ++lineNo;
    std::string line = strip(raw);
    if (!pending.empty() && (line.starts_with('#') || line.starts_with(';'))) continue;
    if (pending.empty()) startLine = lineNo;
    if (line.ends_with('\\')) {
      line.back() = ' ';
      pending += line;
      continue;
    }
    line = pending + line;
    pending.clear();
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    std::string where = path + ":" + std::to_string(startLine);
    if (line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      static const std::set<std::string> known = {"Unit", "Service", "Install", "Path"};
      if (!known.count(section) && !section.starts_with("X-")) {
        u.warnings.push_back(where + ": Unknown section '" + section + "'. Ignoring.");
      }
      continue;
    }
    auto eq = line.find('=');
    if (eq == std::string::npos) {
      u.warnings.push_back(where + ": Missing '=', ignoring line.");
      continue;
    }
    if (section.empty()) {
      u.warnings.push_back(where + ": Assignment outside of section. Ignoring.");
      continue;
    }
    applySetting(u, section, strip(line.substr(0, eq)), strip(line.substr(eq + 1)), where);
  }
}

}  // namespace

std::string unitSuffix(const std::string& name) {
  auto dot = name.rfind('.');
  return dot == std::string::npos ? "" : name.substr(dot + 1);
}

std::string normalizeUnitName(const std::string& name) {
  static const std::set<std::string> suffixes = {"service", "path",  "socket", "target",
                                                 "timer",   "mount", "slice"};
  return suffixes.count(unitSuffix(name)) ? name : name + ".service";
}

Unit loadUnit(const std::string& rawName, const std::string& dir) {
  Unit u;
  u.name = normalizeUnitName(rawName);
  std::string fragment = dir + "/" + u.name;
  std::string dropinDir = fragment + ".d";
  u.sources[fragment] = stampOf(fragment);
  u.sources[dropinDir] = stampOf(dropinDir);
  u.dropins = dropinFiles(dropinDir);
  for (const auto& d : u.dropins) u.sources[d] = stampOf(d);
  if (!isRegularFile(fragment)) return u;
  u.fragment = fragment;
  u.loadState = "loaded";
  parseFile(u, fragment);
  for (const auto& d : u.dropins) parseFile(u, d);

  std::string suffix = unitSuffix(u.name);
  if (suffix == "service") {
    if (u.execStart.empty()) {
      u.loadState = "bad-setting";
      u.loadError = "Service has no ExecStart=, ExecStop=, or SuccessAction=. Refusing.";
    } else if (u.type != "oneshot" && u.execStart.size() > 1) {
      u.loadState = "bad-setting";
      u.loadError =
          "Service has more than one ExecStart= setting, which is only allowed for "
          "Type=oneshot services. Refusing.";
    }
  } else if (suffix == "path") {
    if (u.triggers.empty()) u.triggers = u.name.substr(0, u.name.size() - 5) + ".service";
    if (u.watches.empty()) {
      u.loadState = "bad-setting";
      u.loadError = "Path unit lacks path setting. Refusing.";
    }
  }
  return u;
}

bool sourcesChanged(const Unit& u, const std::string& dir) {
  return loadUnit(u.name, dir).sources != u.sources;
}

bool resolveSpecifiers(const std::string& text, const Unit& u, std::string& out,
                       std::string& error) {
  std::string name = u.name;
  std::string suffixless = name.substr(0, name.rfind('.'));
  auto at = suffixless.find('@');
  std::string prefix = at == std::string::npos ? suffixless : suffixless.substr(0, at);
  std::string instance = at == std::string::npos ? "" : suffixless.substr(at + 1);
  struct utsname un {};
  ::uname(&un);
  std::string host = un.nodename;
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 1 >= text.size()) {
      error = "Invalid slot";
      return false;
    }
    char c = text[++i];
    std::string v;
    switch (c) {
      case '%':
        v = "%";
        break;
      case 'n':
        v = name;
        break;
      case 'N':
        v = suffixless;
        break;
      case 'p':
        v = prefix;
        break;
      case 'P':
        v = unescapeName(prefix);
        break;
      case 'i':
        v = instance;
        break;
      case 'I':
        v = unescapeName(instance);
        break;
      case 'j':
        v = prefix.substr(prefix.rfind('-') == std::string::npos ? 0 : prefix.rfind('-') + 1);
        break;
      case 'f':
        v = "/" + unescapeName(instance.empty() ? prefix : instance);
        break;
      case 't':
        v = "/run";
        break;
      case 'S':
        v = "/var/lib";
        break;
      case 'C':
        v = "/var/cache";
        break;
      case 'L':
        v = "/var/log";
        break;
      case 'E':
        v = "/etc";
        break;
      case 'T':
        v = "/tmp";
        break;
      case 'V':
        v = "/var/tmp";
        break;
      case 'd':
        v = "/run/credentials/" + name;
        break;
      case 'h':
        v = "/root";
        break;
      case 's':
        v = "/bin/sh";
        break;
      case 'u':
      case 'g':
        v = "root";
        break;
      case 'U':
      case 'G':
        v = "0";
        break;
      case 'H':
        v = host;
        break;
      case 'l':
        v = host.substr(0, host.find('.'));
        break;
      case 'q':
        v = host;
        break;
      case 'm':
        v = firstLine("/etc/machine-id");
        break;
      case 'b':
        v = firstLine("/proc/sys/kernel/random/boot_id");
        v.erase(std::remove(v.begin(), v.end(), '-'), v.end());
        break;
      case 'v':
        v = un.release;
        break;
      case 'a':
        v = std::string(un.machine) == "x86_64" ? "x86-64" : un.machine;
        break;
      case 'o':
        v = osRelease("ID");
        break;
      case 'w':
        v = osRelease("VERSION_ID");
        break;
      case 'W':
        v = osRelease("VARIANT_ID");
        break;
      case 'B':
        v = osRelease("BUILD_ID");
        break;
      case 'M':
        v = osRelease("IMAGE_ID");
        break;
      case 'A':
        v = osRelease("IMAGE_VERSION");
        break;
      case 'y':
        v = u.fragment;
        break;
      case 'Y':
        v = u.fragment.substr(0, u.fragment.rfind('/'));
        break;
      default:
        error = "Invalid slot";
        return false;
    }
    out += v;
  }
  return true;
}

bool splitWords(const std::string& text, std::vector<std::string>& words, std::string& error) {
  words.clear();
  size_t i = 0;
  while (true) {
    while (i < text.size() && isBlank(text[i])) ++i;
    if (i >= text.size()) return true;
    std::string w;
    if (!extractWord(text, i, w, error)) return false;
    words.push_back(w);
  }
}

namespace {

std::string lookup(const std::map<std::string, std::string>& env, const std::string& name,
                   bool& found) {
  auto it = env.find(name);
  found = it != env.end();
  return found ? it->second : "";
}

// ${NAME}, ${NAME:-default}, ${NAME:+alternate} and $$ inside one word.
std::string replaceInWord(const std::string& w, const std::map<std::string, std::string>& env) {
  std::string out;
  for (size_t i = 0; i < w.size(); ++i) {
    if (w[i] != '$' || i + 1 >= w.size()) {
      out += w[i];
      continue;
    }
    if (w[i + 1] == '$') {
      out += '$';
      ++i;
      continue;
    }
    if (w[i + 1] != '{') {
      out += '$';
      continue;
    }
    auto close = w.find('}', i + 2);
    if (close == std::string::npos) {
      out += w.substr(i);
      break;
    }
    std::string inner = w.substr(i + 2, close - i - 2);
    bool found = false;
    if (auto op = inner.find(":-"); op != std::string::npos) {
      std::string v = lookup(env, inner.substr(0, op), found);
      out += v.empty() ? inner.substr(op + 2) : v;
    } else if (auto alt = inner.find(":+"); alt != std::string::npos) {
      std::string v = lookup(env, inner.substr(0, alt), found);
      out += v.empty() ? "" : inner.substr(alt + 2);
    } else {
      out += lookup(env, inner, found);
    }
    i = close;
  }
  return out;
}

}  // namespace

std::vector<std::string> expandEnvironment(const std::vector<std::string>& argv,
                                           const std::map<std::string, std::string>& env) {
  std::vector<std::string> out;
  for (const auto& w : argv) {
    if (w.size() > 1 && w[0] == '$' && validEnvName(w.substr(1))) {
      bool found = false;
      std::string v = lookup(env, w.substr(1), found);
      std::istringstream words(v);
      for (std::string piece; words >> piece;) out.push_back(piece);
      continue;
    }
    out.push_back(replaceInWord(w, env));
  }
  return out;
}

}  // namespace sysd
