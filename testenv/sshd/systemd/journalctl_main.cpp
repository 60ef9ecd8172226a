// journalctl for the test server: reads the journal that the service manager writes and prints
// it as journalctl does (-u, -n, -o short|short-iso|cat, -f, -q; the pager options change
// nothing here). Following waits on the journal's folder for changes, and ends once nobody reads
// the output any more.
#include <grp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "journal.h"
#include "unit_file.h"

namespace {

struct Options {
  std::set<std::string> units;
  long lines = -1;  // all
  std::string output = "short";
  bool quiet = false, follow = false, hostname = true;
};

// Root and the adm and systemd-journal groups may read the system journal.
bool mayRead() {
  if (::geteuid() == 0) return true;
  std::vector<gid_t> groups(256);
  int n = ::getgroups(static_cast<int>(groups.size()), groups.data());
  for (int i = 0; i < n; ++i) {
    if (group* g = ::getgrgid(groups[i])) {
      std::string name = g->gr_name;
      if (name == "adm" || name == "systemd-journal") return true;
    }
  }
  return false;
}

bool parse(int argc, char** argv, Options& o) {
  static const std::set<std::string> ignoredFlags = {
      "--no-pager", "-x", "--catalog", "-b",       "--boot", "-l",
      "--full",     "-a", "--all",     "--system", "-m",     "--merge"};
  static const std::set<std::string> ignoredWithValue = {"--since", "--until", "-S",
                                                         "-U",      "-p",      "--priority"};
  auto number = [](const std::string& s, long fallback) {
    return s.empty() ? fallback : std::atol(s.c_str());
  };
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "-u" || a == "--unit")
      o.units.insert(sysd::normalizeUnitName(next()));
    else if (a.rfind("--unit=", 0) == 0)
      o.units.insert(sysd::normalizeUnitName(a.substr(7)));
    else if (a.rfind("-u", 0) == 0 && a.size() > 2)
      o.units.insert(sysd::normalizeUnitName(a.substr(2)));
    else if (a == "-n" || a == "--lines") {
      bool numeric = i + 1 < argc && std::isdigit(static_cast<unsigned char>(argv[i + 1][0]));
      o.lines = numeric ? number(next(), 10) : 10;
    } else if (a.rfind("--lines=", 0) == 0)
      o.lines = number(a.substr(8), 10);
    else if (a.rfind("-n", 0) == 0 && a.size() > 2)
      o.lines = number(a.substr(2), 10);
    else if (a == "-q" || a == "--quiet")
      o.quiet = true;
    else if (a == "-f" || a == "--follow")
      o.follow = true;
    else if (a == "-e" || a == "--pager-end")
      o.lines = o.lines < 0 ? 1000 : o.lines;
    else if (a == "--no-hostname")
      o.hostname = false;
    else if (a == "-o" || a == "--output")
      o.output = next();
    else if (a.rfind("--output=", 0) == 0)
      o.output = a.substr(9);
    else if (a.rfind("-o", 0) == 0 && a.size() > 2)
      o.output = a.substr(2);
    else if (a == "-xe" || a == "-ex")
      o.lines = o.lines < 0 ? 1000 : o.lines;
    else if (a == "-xeu" && i + 1 < argc) {
      o.lines = o.lines < 0 ? 1000 : o.lines;
      o.units.insert(sysd::normalizeUnitName(next()));
    } else if (ignoredFlags.count(a))
      continue;
    else if (ignoredWithValue.count(a))
      next();
    else if (a.rfind("--since=", 0) == 0 || a.rfind("--until=", 0) == 0)
      continue;
    else {
      std::cerr << (a.rfind("--", 0) == 0
                        ? "journalctl: unrecognized option '" + a + "'\n"
                        : "journalctl: invalid option -- '" + a.substr(1, 1) + "'\n");
      return false;
    }
  }
  return true;
}

std::vector<sysd::JournalEntry> matching(const Options& o, std::vector<sysd::JournalEntry> all) {
  std::vector<sysd::JournalEntry> out;
  for (auto& e : all) {
    if (o.units.empty() || o.units.count(e.unit)) out.push_back(std::move(e));
  }
  return out;
}

void print(const Options& o, const sysd::JournalEntry& e, const std::string& host) {
  if (o.output == "cat") {
    std::cout << e.message << "\n";
  } else if (o.output == "short-iso") {
    std::cout << sysd::formatShortIso(e, host) << "\n";
  } else if (!o.hostname) {
    std::string line = sysd::formatShort(e, "");
    std::cout << line.replace(line.find("  "), 2, " ") << "\n";
  } else {
    std::cout << sysd::formatShort(e, host) << "\n";
  }
}

// Prints each entry appended after `offset` as it comes. Returns when the output's reader has
// gone (a closed pipe or socket shows as an error or hang-up on it) or writing fails.
void follow(const Options& o, size_t offset, const std::string& host) {
  int changes = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (changes >= 0)
    ::inotify_add_watch(changes, sysd::kJournalDir, IN_MODIFY | IN_CREATE | IN_MOVED_TO);
  for (;;) {
    pollfd fds[2] = {{changes, POLLIN, 0}, {STDOUT_FILENO, 0, 0}};
    // Without inotify, or should an event be missed, a look every second still finds new lines.
    ::poll(fds, 2, 1000);
    if (fds[1].revents & (POLLERR | POLLHUP)) return;
    char drain[4096];
    while (changes >= 0 && ::read(changes, drain, sizeof drain) > 0) {
    }
    for (const auto& e : matching(o, sysd::journalReadFrom(offset))) print(o, e, host);
    std::cout.flush();
    if (!std::cout) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) return 1;
  if (!mayRead()) {
    if (!o.quiet) {
      std::cerr << "Hint: You are currently not seeing messages from other users and the system.\n"
                   "      Users in groups 'adm', 'systemd-journal' can see all messages.\n"
                   "      Pass -q to turn off this notice.\n";
      std::cout << "-- No entries --\n";
    }
    return 0;
  }
  struct utsname un {};
  ::uname(&un);
  std::string host = un.nodename;
  size_t offset = 0;
  auto entries = matching(o, sysd::journalReadFrom(offset));
  long want = o.lines >= 0 ? o.lines : (o.follow ? 10 : static_cast<long>(entries.size()));
  size_t from = entries.size() > static_cast<size_t>(want) ? entries.size() - want : 0;
  if (entries.empty() && !o.quiet) std::cout << "-- No entries --\n";
  for (size_t i = from; i < entries.size(); ++i) print(o, entries[i], host);
  std::cout.flush();
  if (o.follow) follow(o, offset, host);
  return 0;
}
