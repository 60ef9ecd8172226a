#pragma once
// The journal of the test server: one file of entries, written only by the service manager and
// read by journalctl. An entry is one line: microseconds, unit, identifier, pid, message,
// separated by tabs (the message last, so it may hold tabs itself).
#include <string>
#include <vector>

namespace sysd {

inline constexpr const char* kJournalDir = "/var/log/journal";
inline constexpr const char* kJournalFile = "/var/log/journal/system.journal.tsv";

struct JournalEntry {
  long long usec = 0;
  std::string unit;        // empty for the manager's own messages
  std::string identifier;  // "systemd", or the process's name
  long pid = 0;
  std::string message;
};

// Appends one entry per line of `message`; safe from several threads of one process.
void journalWrite(const std::string& unit, const std::string& identifier, long pid,
                  const std::string& message);

std::vector<JournalEntry> journalRead(const std::string& path = kJournalFile);

// The entries of the whole lines that follow byte `offset` of the journal, moving `offset` past
// them (a line still being written waits for the next call). A journal shorter than `offset`
// was replaced: reading starts over.
std::vector<JournalEntry> journalReadFrom(size_t& offset, const std::string& path = kJournalFile);

// "Dec 15 07:19:00 host ident[pid]: message", as journalctl prints an entry by default.
std::string formatShort(const JournalEntry& e, const std::string& host);
// "2026-12-15T07:19:00+0000 host ident[pid]: message", as journalctl -o short-iso prints it.
std::string formatShortIso(const JournalEntry& e, const std::string& host);

long long nowUsec();

}  // namespace sysd
