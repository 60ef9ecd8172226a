#include "commands.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "journal.h"
#include "manager.h"
#include "spawn.h"
#include "unit_file.h"

namespace sysd {
namespace {

struct Options {
  bool quiet = false, now = false, noBlock = false, noReload = false, value = false;
  int lines = 10;
  std::vector<std::string> props;
  std::string verb;
  std::vector<std::string> units;
};

bool exists(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string changedWarning(const std::string& unit) {
  return "Warning: The unit file, source configuration file or drop-ins of " + unit +
         " changed on disk. Run 'systemctl daemon-reload' to reload units.\n";
}

// enabled / disabled / static as the files on disk say; empty when there is no unit file.
std::string unitFileState(const std::string& name) {
  Unit u = loadUnit(name);
  if (u.fragment.empty()) return "";
  if (u.wantedBy.empty()) return "static";
  for (const auto& t : u.wantedBy) {
    if (exists(std::string(kUnitDir) + "/" + t + ".wants/" + name)) return "enabled";
  }
  return "disabled";
}

std::string formatTime(long long usec) {
  std::time_t secs = static_cast<std::time_t>(usec / 1000000);
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a %Y-%m-%d %H:%M:%S %Z", &tm);
  long long ago = (nowUsec() - usec) / 1000000;
  std::string rel;
  if (ago >= 3600)
    rel = std::to_string(ago / 3600) + "h " + std::to_string(ago % 3600 / 60) + "min";
  else if (ago >= 60)
    rel = std::to_string(ago / 60) + "min " + std::to_string(ago % 60) + "s";
  else
    rel = std::to_string(ago) + "s";
  return std::string(buf) + "; " + rel + " ago";
}

std::string procText(pid_t pid, const char* what) {
  std::string t = readFile("/proc/" + std::to_string(pid) + "/" + what);
  if (std::string(what) == "cmdline") {
    std::replace(t.begin(), t.end(), '\0', ' ');
  }
  while (!t.empty() && (t.back() == ' ' || t.back() == '\n')) t.pop_back();
  return t;
}

// The processes of the service: its main process's process group.
std::vector<pid_t> groupMembers(pid_t pgid) {
  std::vector<pid_t> out;
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      pid_t pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      if (::getpgid(pid) == pgid) out.push_back(pid);
    }
    ::closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string host() {
  struct utsname un {};
  ::uname(&un);
  return un.nodename;
}

void printStatus(const UnitView& v, uid_t uid, int lines, Reply& r) {
  const Unit& u = v.unit;
  const Runtime& rt = v.rt;
  std::string dot = rt.active == "failed" ? "×" : (rt.active == "inactive" ? "○" : "●");
  std::ostringstream o;
  o << dot << " " << u.name << (u.description.empty() ? "" : " - " + u.description) << "\n";
  if (u.loadState == "loaded") {
    std::string state = unitFileState(u.name);
    o << "     Loaded: loaded (" << u.fragment << "; " << state
      << (state == "static" ? "" : "; preset: enabled") << ")\n";
  } else if (u.loadState == "bad-setting") {
    o << "     Loaded: bad-setting (Reason: Unit " << u.name << " has a bad unit file setting.)\n";
  } else {
    o << "     Loaded: not-found (Reason: Unit " << u.name << " not found.)\n";
  }
  if (!u.dropins.empty()) {
    o << "    Drop-In: " << u.dropins.front().substr(0, u.dropins.front().rfind('/')) << "\n";
    for (size_t i = 0; i < u.dropins.size(); ++i) {
      std::string f = u.dropins[i];
      o << "             " << (i + 1 == u.dropins.size() ? "└─" : "├─")
        << f.substr(f.rfind('/') + 1) << "\n";
    }
  }
  std::string active = rt.active + " (" + rt.sub + ")";
  if (rt.result != "success" && rt.active != "active") active += " (Result: " + rt.result + ")";
  o << "     Active: " << active;
  if (rt.since > 0) o << " since " << formatTime(rt.since);
  o << "\n";
  if (!u.triggers.empty()) o << "   Triggers: ● " << u.triggers << "\n";
  for (const auto& w : u.watches)
    o << "   " << std::string(std::max<int>(0, 8 - (int)w.kind.size()), ' ') << w.kind << ": "
      << w.path << "\n";
  if (rt.mainPid > 0) {
    o << "   Main PID: " << rt.mainPid << " (" << procText(rt.mainPid, "comm") << ")\n";
    auto members = groupMembers(rt.mainPid);
    o << "     CGroup: /system.slice/" << u.name << "\n";
    for (size_t i = 0; i < members.size(); ++i) {
      o << "             " << (i + 1 == members.size() ? "└─" : "├─") << members[i] << " "
        << procText(members[i], "cmdline") << "\n";
    }
  } else if (rt.active == "failed" || (rt.active == "activating" && rt.sub == "auto-restart")) {
    o << "    Process: ExecStart=" << rt.cmdline
      << " (code=" << (rt.lastKilled ? "killed" : "exited") << ", status=" << rt.lastStatus << "/"
      << (rt.lastKilled
              ? std::string(sigabbrev_np(rt.lastStatus) ? sigabbrev_np(rt.lastStatus) : "")
              : exitStatusName(rt.lastStatus))
      << ")\n";
  }
  if (uid == 0 && lines > 0) {
    std::vector<JournalEntry> mine;
    for (auto& e : journalRead()) {
      if (e.unit == u.name) mine.push_back(std::move(e));
    }
    if (!mine.empty()) o << "\n";
    size_t from = mine.size() > static_cast<size_t>(lines) ? mine.size() - lines : 0;
    std::string h = host();
    for (size_t i = from; i < mine.size(); ++i) o << formatShort(mine[i], h) << "\n";
  }
  r.out(o.str());
}

std::string noAuth(const std::string& what) {
  return what + ": Interactive authentication required.\n";
}

bool privileged(const std::string& verb) {
  static const std::set<std::string> v = {
      "start",  "stop",    "restart",       "try-restart",  "reload-or-restart",
      "enable", "disable", "daemon-reload", "reset-failed", "reenable"};
  return v.count(verb) > 0;
}

void doStart(const Options& o, const std::string& verb, Reply& r) {
  for (const auto& name : o.units) {
    auto v = inspect(name);
    if (v && v->changedOnDisk) r.err(changedWarning(name));
    bool restart = verb == "restart" || verb == "reload-or-restart" || verb == "try-restart";
    if (verb == "try-restart" && (!v || v->rt.active != "active")) continue;
    // A unit that cannot start is not stopped for a restart either: the job is refused.
    if (restart && v && v->unit.loadState == "loaded") stopUnit(name);
    StartResult res = startUnit(name, !o.noBlock);
    std::string action = restart ? "restart" : "start";
    if (res == StartResult::notFound) {
      r.err("Failed to " + action + " " + name + ": Unit " + name + " not found.\n");
      r.code = 5;
    } else if (res == StartResult::badSetting) {
      r.err("Failed to " + action + " " + name + ": Unit " + name +
            " has a bad unit file setting.\nSee system logs and 'systemctl status " + name +
            "' for details.\n");
      r.code = 1;
    } else if (res == StartResult::failed) {
      r.err("Job for " + name +
            " failed because the control process exited with error code.\nSee \"systemctl "
            "status " +
            name + "\" and \"journalctl -xeu " + name + "\" for details.\n");
      r.code = 1;
    }
  }
}

void doStop(const Options& o, Reply& r) {
  for (const auto& name : o.units) {
    auto v = inspect(name);
    if (v && v->changedOnDisk) r.err(changedWarning(name));
    if (!stopUnit(name)) {
      r.err("Failed to stop " + name + ": Unit " + name + " not loaded.\n");
      r.code = 5;
    }
  }
}

void doEnable(const Options& o, bool enable, Reply& r) {
  std::string dir = kUnitDir;
  for (const auto& name : o.units) {
    std::string fragment = dir + "/" + name;
    Unit u = loadUnit(name);
    if (u.fragment.empty() && enable) {
      r.err("Failed to enable unit: Unit file " + name + " does not exist.\n");
      r.code = 1;
      return;
    }
    if (enable) {
      if (u.wantedBy.empty()) {
        r.err(
            "The unit files have no installation config (WantedBy=, RequiredBy=, Also=,\n"
            "Alias= settings in the [Install] section, and DefaultInstance= for template\n"
            "units). This means they are not meant to be enabled or disabled using "
            "systemctl.\n");
      }
      for (const auto& t : u.wantedBy) {
        std::string wants = dir + "/" + t + ".wants";
        ::mkdir(wants.c_str(), 0755);
        std::string link = wants + "/" + name;
        if (exists(link)) continue;
        if (::symlink(fragment.c_str(), link.c_str()) == 0) {
          r.err("Created symlink " + link + " → " + fragment + ".\n");
        }
      }
      continue;
    }
    bool any = false;
    if (DIR* d = ::opendir(dir.c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (!n.ends_with(".wants") && !n.ends_with(".requires")) continue;
        std::string link = dir + "/" + n + "/" + name;
        if (exists(link) && ::unlink(link.c_str()) == 0) {
          r.err("Removed \"" + link + "\".\n");
          any = true;
        }
      }
      ::closedir(d);
    }
    if (!any && u.fragment.empty()) {
      r.err("Failed to disable unit: Unit file " + name + " does not exist.\n");
      r.code = 1;
      return;
    }
  }
  if (!o.noReload) daemonReload();
  if (o.now) {
    if (enable)
      doStart(o, "start", r);
    else
      doStop(o, r);
  }
}

void doIsActive(const Options& o, bool failedQuery, Reply& r) {
  bool any = false;
  for (const auto& name : o.units) {
    auto v = inspect(name);
    std::string state = v ? v->rt.active : "inactive";
    any = any || state == (failedQuery ? "failed" : "active");
    if (!o.quiet) r.out(state + "\n");
  }
  r.code = any ? 0 : (failedQuery ? 1 : 3);
}

void doIsEnabled(const Options& o, Reply& r) {
  bool any = false;
  for (const auto& name : o.units) {
    std::string state = unitFileState(name);
    if (state.empty()) {
      r.err("Failed to get unit file state for " + name + ": No such file or directory\n");
      r.code = 1;
      return;
    }
    any = any || state == "enabled" || state == "static";
    if (!o.quiet) r.out(state + "\n");
  }
  r.code = any ? 0 : 1;
}

void doStatus(const Options& o, uid_t uid, Reply& r) {
  bool allActive = true, missing = false;
  for (size_t i = 0; i < o.units.size(); ++i) {
    auto v = inspect(o.units[i]);
    if (!v) {
      r.err("Unit " + o.units[i] + " could not be found.\n");
      missing = true;
      continue;
    }
    if (i > 0) r.out("\n");
    printStatus(*v, uid, o.lines, r);
    if (v->changedOnDisk) r.err(changedWarning(o.units[i]));
    allActive = allActive && v->rt.active == "active";
  }
  r.code = missing ? 4 : (allActive ? 0 : 3);
}

void doCat(const Options& o, Reply& r) {
  for (size_t i = 0; i < o.units.size(); ++i) {
    Unit u = loadUnit(o.units[i]);
    if (u.fragment.empty()) {
      r.err("No files found for " + o.units[i] + ".\n");
      r.code = 1;
      continue;
    }
    std::string text = i > 0 ? "\n" : "";
    text += "# " + u.fragment + "\n" + readFile(u.fragment);
    for (const auto& d : u.dropins) text += "\n# " + d + "\n" + readFile(d);
    r.out(text);
  }
}

void doShow(const Options& o, Reply& r) {
  for (size_t i = 0; i < o.units.size(); ++i) {
    auto v = inspect(o.units[i]);
    Unit u = v ? v->unit : loadUnit(o.units[i]);
    Runtime rt = v ? v->rt : Runtime{};
    std::string dropins;
    for (const auto& d : u.dropins) dropins += (dropins.empty() ? "" : " ") + d;
    std::vector<std::pair<std::string, std::string>> all = {
        {"Id", u.name},
        {"Description", u.description},
        {"LoadState", u.loadState},
        {"ActiveState", rt.active},
        {"SubState", rt.sub},
        {"Result", rt.result},
        {"MainPID", std::to_string(rt.mainPid)},
        {"NRestarts", std::to_string(rt.restarts)},
        {"ExecMainStatus", std::to_string(rt.lastStatus)},
        {"FragmentPath", u.fragment},
        {"DropInPaths", dropins},
        {"UnitFileState", unitFileState(u.name)},
        {"User", u.user},
        {"ProtectHome", u.protectHome},
        {"NeedDaemonReload", v && v->changedOnDisk ? "yes" : "no"}};
    std::string text = i > 0 ? "\n" : "";
    for (const auto& [k, val] : all) {
      bool wanted =
          o.props.empty() || std::find(o.props.begin(), o.props.end(), k) != o.props.end();
      if (wanted) text += (o.value ? val : k + "=" + val) + "\n";
    }
    r.out(text);
  }
}

bool parseArgs(const std::vector<std::string>& args, Options& o, Reply& r) {
  static const std::set<std::string> ignored = {
      "--no-pager", "--system",    "-l",    "--full", "--no-ask-password",
      "--plain",    "--no-legend", "--all", "-a"};
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-q" || a == "--quiet")
      o.quiet = true;
    else if (a == "--now")
      o.now = true;
    else if (a == "--no-block")
      o.noBlock = true;
    else if (a == "--no-reload")
      o.noReload = true;
    else if (a == "--value")
      o.value = true;
    else if (ignored.count(a))
      continue;
    else if ((a == "-p" || a == "--property" || a == "-n" || a == "--lines") &&
             i + 1 < args.size()) {
      const std::string& v = args[++i];
      if (a == "-p" || a == "--property")
        o.props.push_back(v);
      else
        o.lines = std::atoi(v.c_str());
    } else if (a.rfind("--property=", 0) == 0) {
      std::istringstream ps(a.substr(11));
      for (std::string p; std::getline(ps, p, ',');) o.props.push_back(p);
    } else if (a.rfind("--lines=", 0) == 0) {
      o.lines = std::atoi(a.c_str() + 8);
    } else if (a.size() > 1 && a[0] == '-') {
      r.err(a[1] == '-' ? "systemctl: unrecognized option '" + a + "'\n"
                        : "systemctl: invalid option -- '" + a.substr(1, 1) + "'\n");
      r.code = 1;
      return false;
    } else if (o.verb.empty()) {
      o.verb = a;
    } else {
      o.units.push_back(normalizeUnitName(a));
    }
  }
  return true;
}

}  // namespace

Reply systemctl(const std::vector<std::string>& args, uid_t uid) {
  Reply r;
  Options o;
  if (!parseArgs(args, o, r)) return r;
  static const std::set<std::string> unitless = {"daemon-reload", "reset-failed"};
  static const std::set<std::string> known = {
      "start",     "stop",          "restart",      "try-restart", "reload-or-restart",
      "is-active", "is-failed",     "is-enabled",   "enable",      "disable",
      "status",    "daemon-reload", "reset-failed", "cat",         "show"};
  if (o.verb.empty()) o.verb = "list-units";
  if (!known.count(o.verb)) {
    r.err("Unknown command verb '" + o.verb + "'.\n");
    r.code = 1;
    return r;
  }
  if (o.units.empty() && !unitless.count(o.verb)) {
    r.err("Too few arguments.\n");
    r.code = 1;
    return r;
  }
  if (uid != 0 && privileged(o.verb)) {
    if (o.verb == "daemon-reload")
      r.err(noAuth("Failed to reload daemon"));
    else if (o.verb == "enable" || o.verb == "disable")
      r.err(noAuth("Failed to " + o.verb + " unit"));
    else
      r.err(noAuth("Failed to " + o.verb + " " + o.units.front()) +
            "See system logs and 'systemctl status " + o.units.front() + "' for details.\n");
    r.code = 1;
    return r;
  }
  const std::string& v = o.verb;
  if (v == "start" || v == "restart" || v == "try-restart" || v == "reload-or-restart") {
    doStart(o, v, r);
  } else if (v == "stop") {
    doStop(o, r);
  } else if (v == "enable" || v == "disable") {
    doEnable(o, v == "enable", r);
  } else if (v == "is-active" || v == "is-failed") {
    doIsActive(o, v == "is-failed", r);
  } else if (v == "is-enabled") {
    doIsEnabled(o, r);
  } else if (v == "status") {
    doStatus(o, uid, r);
  } else if (v == "daemon-reload") {
    daemonReload();
  } else if (v == "reset-failed") {
    for (const auto& u : o.units) resetFailed(u);
  } else if (v == "cat") {
    doCat(o, r);
  } else if (v == "show") {
    doShow(o, r);
  }
  return r;
}

}  // namespace sysd
