// One-shot runs of the engine: reset the admin password, list/add/remove whitelist entries.
// The whitelist lives in whitelist.tsv in the data folder: id, tab, address, tab, note.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <vector>

#include "engine_common.h"

namespace standin {
namespace {

struct Entry {
  std::string id, address, note;
};

std::vector<Entry> loadWhitelist(const std::string& path) {
  std::vector<Entry> out;
  std::istringstream in(readText(path));
  std::string line;
  while (std::getline(in, line)) {
    auto t1 = line.find('\t');
    if (t1 == std::string::npos) continue;
    auto t2 = line.find('\t', t1 + 1);
    Entry e;
    e.id = line.substr(0, t1);
    e.address = line.substr(t1 + 1, t2 == std::string::npos ? std::string::npos : t2 - t1 - 1);
    if (t2 != std::string::npos) e.note = line.substr(t2 + 1);
    out.push_back(e);
  }
  return out;
}

bool saveWhitelist(const std::string& path, const std::vector<Entry>& entries) {
  std::string text;
  for (const auto& e : entries) text += e.id + "\t" + e.address + "\t" + e.note + "\n";
  return writeText(path, text);
}

std::string oneLine(std::string s) {
  for (auto& c : s) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return s;
}

int resetPassword(const std::string& dataDir) {
  std::string pw = randomPassword();
  if (!writeText(dataDir + "/initial-admin-password.txt", pw)) {
    std::cerr << "reset-password: cannot write password file in " << dataDir << "\n";
    return 1;
  }
  std::cout << "admin password reset\nNEW_ADMIN_PASSWORD=" << pw << "\n";
  return 0;
}

int listWhitelist(const std::string& path) {
  auto entries = loadWhitelist(path);
  std::cout << "whitelist: " << entries.size() << " entries\n";
  for (const auto& e : entries) {
    std::cout << "WHITELIST\t" << e.id << "\t" << e.address;
    if (!e.note.empty()) std::cout << "\t" << e.note;
    std::cout << "\n";
  }
  return 0;
}

int addWhitelist(const std::string& path, const std::string& address, const std::string& note) {
  std::string addr = trim(address);
  if (addr.empty() || addr.find_first_of("\t\n\r ") != std::string::npos) {
    std::cerr << "whitelist-add: invalid address " << address << "\n";
    return 1;
  }
  auto entries = loadWhitelist(path);
  long next = 1;
  for (const auto& e : entries) next = std::max(next, std::atol(e.id.c_str()) + 1);
  Entry e{std::to_string(next), addr, oneLine(note)};
  entries.push_back(e);
  if (!saveWhitelist(path, entries)) {
    std::cerr << "whitelist-add: cannot write " << path << "\n";
    return 1;
  }
  std::cout << "WHITELIST_ADDED=" << addr << "\nWHITELIST_ID=" << e.id << "\n";
  return 0;
}

int removeWhitelist(const std::string& path, const std::string& id) {
  auto entries = loadWhitelist(path);
  std::vector<Entry> kept;
  for (const auto& e : entries) {
    if (e.id != trim(id)) kept.push_back(e);
  }
  if (kept.size() == entries.size()) {
    std::cerr << "whitelist-remove: no entry with id " << id << "\n";
    return 1;
  }
  if (!saveWhitelist(path, kept)) {
    std::cerr << "whitelist-remove: cannot write " << path << "\n";
    return 1;
  }
  std::cout << "WHITELIST_REMOVED=" << trim(id) << "\n";
  return 0;
}

}  // namespace

int runOneShot(const Flags& flags, const std::string& dataDir) {
  std::string list = dataDir + "/whitelist.tsv";
  if (flags.count("reset-password")) return resetPassword(dataDir);
  if (flags.count("whitelist-list")) return listWhitelist(list);
  if (auto it = flags.find("whitelist-add"); it != flags.end()) {
    auto note = flags.find("note");
    return addWhitelist(list, it->second, note == flags.end() ? "" : note->second);
  }
  if (auto it = flags.find("whitelist-remove"); it != flags.end()) {
    return removeWhitelist(list, it->second);
  }
  return -1;
}

}  // namespace standin
