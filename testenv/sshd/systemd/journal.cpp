#include "journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>

namespace sysd {

long long nowUsec() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

void journalWrite(const std::string& unit, const std::string& identifier, long pid,
                  const std::string& message) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  ::mkdir(kJournalDir, 0755);
  // Readable by root and the adm group only, as the system journal is.
  int fd = ::open(kJournalFile, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  if (fd < 0) return;
  ::fchown(fd, 0, 4);
  std::string prefix = std::to_string(nowUsec()) + "\t" + unit + "\t" + identifier + "\t" +
                       std::to_string(pid) + "\t";
  std::istringstream lines(message);
  std::string line;
  std::string all;
  while (std::getline(lines, line)) all += prefix + line + "\n";
  if (all.empty()) all = prefix + "\n";
  ssize_t n = ::write(fd, all.data(), all.size());
  (void)n;
  ::close(fd);
}

namespace {

bool parseEntry(const std::string& line, JournalEntry& e) {
  size_t pos = 0;
  auto field = [&](std::string& f) {
    auto tab = line.find('\t', pos);
    if (tab == std::string::npos) return false;
    f = line.substr(pos, tab - pos);
    pos = tab + 1;
    return true;
  };
  std::string usec, pid;
  if (!field(usec) || !field(e.unit) || !field(e.identifier) || !field(pid)) return false;
  e.usec = std::atoll(usec.c_str());
  e.pid = std::atol(pid.c_str());
  e.message = line.substr(pos);
  return true;
}

}  // namespace

std::vector<JournalEntry> journalRead(const std::string& path) {
  std::vector<JournalEntry> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    JournalEntry e;
    if (parseEntry(line, e)) out.push_back(std::move(e));
  }
  return out;
}

std::vector<JournalEntry> journalReadFrom(size_t& offset, const std::string& path) {
  std::vector<JournalEntry> out;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return out;
  auto size = static_cast<size_t>(in.tellg());
  if (size < offset) offset = 0;
  std::string chunk(size - offset, '\0');
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  chunk.resize(static_cast<size_t>(in.gcount()));
  size_t start = 0;
  for (size_t nl; (nl = chunk.find('\n', start)) != std::string::npos; start = nl + 1) {
    JournalEntry e;
    if (parseEntry(chunk.substr(start, nl - start), e)) out.push_back(std::move(e));
  }
  offset += start;
  return out;
}

std::string formatShort(const JournalEntry& e, const std::string& host) {
  std::time_t secs = static_cast<std::time_t>(e.usec / 1000000);
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%b %d %H:%M:%S", &tm);
  return std::string(stamp) + " " + host + " " + e.identifier + "[" + std::to_string(e.pid) +
         "]: " + e.message;
}

std::string formatShortIso(const JournalEntry& e, const std::string& host) {
  std::time_t secs = static_cast<std::time_t>(e.usec / 1000000);
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z", &tm);
  return std::string(stamp) + " " + host + " " + e.identifier + "[" + std::to_string(e.pid) +
         "]: " + e.message;
}

}  // namespace sysd
