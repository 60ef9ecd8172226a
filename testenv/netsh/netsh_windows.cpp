// Stand-in for the Windows firewall tool in the Windows test world, with the state, answers and
// exit statuses of testenv/netsh/netsh: Wine's own netsh accepts anything and prints nothing.
// State lives in netsh-state\ beside the executable: "rules" (name TAB program per line),
// "calls" (each run: the argument count, then one argument per line, UTF-8) and the switch
// "deny" (adding fails as it does without administrator rights).
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Rule = std::pair<std::string, std::string>;

std::string utf8(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

fs::path stateDir() {
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(std::wstring(self, n)).parent_path() / L"netsh-state";
}

std::vector<Rule> readRules(const fs::path& file) {
  std::vector<Rule> rules;
  std::ifstream in(file, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    size_t tab = line.find('\t');
    if (tab != std::string::npos) rules.emplace_back(line.substr(0, tab), line.substr(tab + 1));
  }
  return rules;
}

void writeRules(const fs::path& file, const std::vector<Rule>& rules) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  for (const auto& [name, program] : rules) out << name << '\t' << program << '\n';
}

int noMatch() {
  std::printf("\nNo rules match the specified criteria.\n");
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const fs::path state = stateDir();
  fs::create_directories(state);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(utf8(argv[i]));
  {
    std::ofstream calls(state / L"calls", std::ios::binary | std::ios::app);
    calls << args.size() << '\n';
    for (const auto& a : args) calls << a << '\n';
  }
  if (args.size() < 4 || args[0] != "advfirewall" || args[1] != "firewall" || args[3] != "rule") {
    std::printf("The following command was not found.\n");
    return 1;
  }
  const std::string& action = args[2];
  std::string name;
  std::string program;
  for (size_t i = 4; i < args.size(); ++i) {
    if (args[i].rfind("name=", 0) == 0) name = args[i].substr(5);
    if (args[i].rfind("program=", 0) == 0) program = args[i].substr(8);
  }
  const fs::path rulesFile = state / L"rules";
  std::vector<Rule> rules = readRules(rulesFile);
  std::vector<Rule> others;
  for (const auto& r : rules) {
    if (r.first != name) others.push_back(r);
  }
  const size_t count = rules.size() - others.size();

  if (action == "show") {
    if (count == 0) return noMatch();
    for (const auto& [n, p] : rules) {
      if (n != name) continue;
      std::printf(
          "\nRule Name:    %s\n%s\nEnabled:      Yes\nDirection:    In\nAction:       "
          "Allow\nProgram:      %s\n",
          n.c_str(), std::string(70, '-').c_str(), p.c_str());
    }
    std::printf("Ok.\n");
    return 0;
  }
  if (action == "delete") {
    if (count == 0) return noMatch();
    writeRules(rulesFile, others);
    std::printf("\nDeleted %zu rule(s).\nOk.\n", count);
    return 0;
  }
  if (action == "add") {
    if (fs::exists(state / L"deny")) {
      std::printf("The requested operation requires elevation (Run as administrator).\n\n");
      return 1;
    }
    rules.emplace_back(name, program);
    writeRules(rulesFile, rules);
    std::printf("Ok.\n");
    return 0;
  }
  std::printf("The following command was not found: advfirewall firewall %s.\n", action.c_str());
  return 1;
}
