// Windows processes: CreateProcessW with a hidden window and no console. Kills walk a Toolhelp
// snapshot in-process rather than run `taskkill /T`: one mechanism on every Windows edition,
// without a console tool whose output is localised.
#include <windows.h>

#include <tlhelp32.h>

#include <cstdint>
#include <cwchar>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/windows/win_text.h"

namespace kestrava::process {
namespace {

constexpr DWORD kNoWindow = CREATE_NO_WINDOW;
constexpr DWORD kDetached = CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP;  // 0x08000200

using win::narrow;
using win::wide;

std::string lastError(const std::string& what) {
  return what + ": " + win::systemMessage(GetLastError());
}

// Console tools write in the OEM code page.
std::string oemToUtf8(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_OEMCP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_OEMCP, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return narrow(w);
}

// One argument in the form that CommandLineToArgvW and the C runtime split back exactly.
std::wstring quoteArg(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    if (c == L'"')
      out.append(slashes * 2 + 1, L'\\');
    else
      out.append(slashes, L'\\');
    slashes = 0;
    out.push_back(c);
  }
  out.append(slashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

std::wstring commandLine(const std::string& exe, const std::vector<std::string>& args) {
  std::wstring line = quoteArg(wide(exe));
  for (const auto& a : args) line += L" " + quoteArg(wide(a));
  return line;
}

// The executable for a program name. Bare system tool names (netsh, taskkill) come from the
// system folder first: CreateProcessW's own search would try the manager's folder and the
// current folder before it, where anyone able to write there could plant a tool of that name.
// Other bare names are searched on PATH only.
std::wstring resolveProgram(const std::string& program) {
  std::wstring name = wide(program);
  if (program.find_first_of("\\/") != std::string::npos) return name;
  if (name.size() < 4 || _wcsicmp(name.c_str() + name.size() - 4, L".exe") != 0) name += L".exe";
  wchar_t sys[MAX_PATH];
  UINT n = GetSystemDirectoryW(sys, MAX_PATH);
  if (n > 0 && n < MAX_PATH) {
    std::wstring candidate = std::wstring(sys, n) + L"\\" + name;
    if (GetFileAttributesW(candidate.c_str()) != INVALID_FILE_ATTRIBUTES) return candidate;
  }
  std::wstring path(32768, L'\0');
  DWORD len = GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size()));
  path.resize(len < path.size() ? len : 0);
  if (path.empty()) return {};
  wchar_t found[MAX_PATH];
  DWORD got = SearchPathW(path.c_str(), name.c_str(), nullptr, MAX_PATH, found, nullptr);
  if (got == 0 || got >= MAX_PATH) return {};
  return std::wstring(found, got);
}

// Starts a process whose only inherited handles are `handles` (set as its standard streams).
// The attribute list keeps other inheritable handles of the manager out of the child.
bool createHidden(const std::string& exe, const std::vector<std::string>& args,
                  const std::string& workDir, DWORD flags, HANDLE in, HANDLE out,
                  PROCESS_INFORMATION& pi) {
  std::vector<HANDLE> inherit{in};
  if (out != in) inherit.push_back(out);
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> buffer(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &size)) return false;
  UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                            inherit.size() * sizeof(HANDLE), nullptr, nullptr);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = in;
  si.StartupInfo.hStdOutput = out;
  si.StartupInfo.hStdError = out;
  si.lpAttributeList = attrs;
  std::wstring line = commandLine(exe, args);
  std::wstring dir = wide(workDir);
  std::wstring app = resolveProgram(exe);
  if (app.empty()) {
    DeleteProcThreadAttributeList(attrs);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  BOOL ok = CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE,
                           flags | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                           dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi);
  DeleteProcThreadAttributeList(attrs);
  return ok != FALSE;
}

HANDLE openNul() {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                     OPEN_EXISTING, 0, nullptr);
}

struct Handle {
  HANDLE h = nullptr;
  explicit Handle(HANDLE handle) : h(handle) {}
  ~Handle() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

struct ProcEntry {
  DWORD pid;
  DWORD parent;
  std::wstring image;
};

std::vector<ProcEntry> snapshotProcesses() {
  std::vector<ProcEntry> out;
  Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (snap.h == INVALID_HANDLE_VALUE) return out;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL more = Process32FirstW(snap.h, &e); more; more = Process32NextW(snap.h, &e)) {
    out.push_back({e.th32ProcessID, e.th32ParentProcessID, e.szExeFile});
  }
  return out;
}

uint64_t creationTime(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

constexpr DWORD kKillAccess = PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE;

// Ends `root` and every process descended from it. A parent number in the snapshot may have been
// reused since the child started, so a child counts only when it started after its parent.
// Handles are held until the end, so no number in the tree can be reused while we work.
// A root that has already ended is an error only when the caller named it (`mustRun`): a kill
// by image name may meet processes that an earlier tree of the same pass took along.
Result<> terminateTree(DWORD root, const std::vector<ProcEntry>& procs, bool mustRun) {
  std::vector<std::unique_ptr<Handle>> tree;
  tree.push_back(std::make_unique<Handle>(OpenProcess(kKillAccess, FALSE, root)));
  if (tree[0]->h == nullptr) return fail(lastError("process " + std::to_string(root)));
  DWORD rootCode = 0;
  if (GetExitCodeProcess(tree[0]->h, &rootCode) && rootCode != STILL_ACTIVE) {
    if (!mustRun) return {};
    return fail("process " + std::to_string(root) + " not found");
  }
  std::vector<std::pair<DWORD, uint64_t>> queue{{root, creationTime(tree[0]->h)}};
  for (size_t i = 0; i < queue.size(); ++i) {
    auto [parent, parentStart] = queue[i];
    for (const auto& p : procs) {
      if (p.parent != parent || p.pid == parent || p.pid == GetCurrentProcessId()) continue;
      auto child = std::make_unique<Handle>(OpenProcess(kKillAccess, FALSE, p.pid));
      if (child->h == nullptr) continue;
      uint64_t start = creationTime(child->h);
      if (start < parentStart) continue;
      queue.emplace_back(p.pid, start);
      tree.push_back(std::move(child));
    }
  }
  // The root goes first, so that it cannot start new children while the others are ended.
  std::string err;
  for (const auto& h : tree) {
    DWORD code = 0;
    if (GetExitCodeProcess(h->h, &code) && code != STILL_ACTIVE) continue;
    if (!TerminateProcess(h->h, 1) && err.empty()) err = lastError("terminate");
  }
  for (const auto& h : tree) WaitForSingleObject(h->h, 5000);
  if (!err.empty()) return fail(err);
  return {};
}

}  // namespace

Result<int> launchDetached(const std::string& exe, const std::vector<std::string>& args,
                           const std::string& workDir) {
  HANDLE nul = openNul();
  if (nul == INVALID_HANDLE_VALUE) return fail(lastError("open NUL"));
  PROCESS_INFORMATION pi{};
  bool ok = createHidden(exe, args, workDir, kDetached, nul, nul, pi);
  std::string err = ok ? "" : lastError("fork/exec " + exe);
  CloseHandle(nul);
  if (!ok) return fail(err);
  // The manager never waits for the engine: drop the handles at once.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(pi.dwProcessId);
}

Result<> killTree(int pid) {
  if (pid <= 0) return fail("process " + std::to_string(pid) + " not found");
  return terminateTree(static_cast<DWORD>(pid), snapshotProcesses(), true);
}

Result<> killByImage(const std::string& imageName) {
  std::wstring name = wide(imageName);
  auto procs = snapshotProcesses();
  bool found = false;
  std::string err;
  for (const auto& p : procs) {
    if (p.pid == GetCurrentProcessId() || _wcsicmp(p.image.c_str(), name.c_str()) != 0) continue;
    found = true;
    if (auto r = terminateTree(p.pid, procs, false); !r && err.empty()) err = r.error();
  }
  if (!found) return fail("process \"" + imageName + "\" not found");
  if (!err.empty()) return fail(err);
  return {};
}

std::optional<std::string> imageName(int pid) {
  if (pid <= 0) return std::nullopt;
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return std::nullopt;
  wchar_t buf[32768];
  DWORD n = static_cast<DWORD>(std::size(buf));
  DWORD code = 0;
  bool running = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  bool ok = QueryFullProcessImageNameW(h, 0, buf, &n) != FALSE;
  CloseHandle(h);
  if (!ok || !running) return std::nullopt;
  return files::baseName(narrow(std::wstring(buf, n)));
}

bool hasImageName(int pid, const std::string& name) {
  auto img = imageName(pid);
  return img && _wcsicmp(wide(*img).c_str(), wide(name).c_str()) == 0;
}

Result<ToolRun> runHidden(const std::string& program, const std::vector<std::string>& args,
                          std::chrono::milliseconds limit) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return fail(lastError("pipe"));
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  // A job holds the tool and whatever it starts, so that one that overstays ends as a whole.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job != nullptr)
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info);
  HANDLE nul = openNul();
  PROCESS_INFORMATION pi{};
  bool ok = createHidden(program, args, "", kNoWindow | CREATE_SUSPENDED, nul, writeEnd, pi);
  std::string err = ok ? "" : lastError("exec: \"" + program + "\"");
  CloseHandle(writeEnd);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!ok) {
    CloseHandle(readEnd);
    if (job != nullptr) CloseHandle(job);
    return fail(err);
  }
  if (job != nullptr) AssignProcessToJobObject(job, pi.hProcess);
  ResumeThread(pi.hThread);
  std::string raw;
  std::thread reader([&] {
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(readEnd, buf, sizeof buf, &got, nullptr) && got > 0) raw.append(buf, got);
  });
  bool ended = WaitForSingleObject(pi.hProcess, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
  if (!ended) {
    if (job != nullptr) TerminateJobObject(job, 1);
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, INFINITE);
  } else if (job != nullptr) {
    TerminateJobObject(job, 1);  // what the tool left behind must not keep the pipe open
  }
  reader.join();
  CloseHandle(readEnd);
  if (job != nullptr) CloseHandle(job);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  if (!ended) return fail(toolTimeoutText(program, limit));
  return ToolRun{static_cast<int>(code), oemToUtf8(raw)};
}

}  // namespace kestrava::process
