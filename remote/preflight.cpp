#include "remote/preflight.h"

#include <thread>

#include "platform/text.h"

namespace kestrava::remote {

std::string preflightCommand() {
  // The lock test reads the kernel's lock table for the inode of dpkg's lock files, which needs
  // neither fuser nor lsof; it sees dpkg's own locks and flock(1) holders alike.
  return "echo \"SYSTEMD:$([ -d /run/systemd/system ] && echo yes || echo no)\"; "
         "echo \"CURL:$(command -v curl >/dev/null 2>&1 && echo yes || echo no)\"; "
         "echo \"WGET:$(command -v wget >/dev/null 2>&1 && echo yes || echo no)\"; "
         "echo \"ARCH:$(uname -m)\"; "
         "echo \"FREE_KB:$( (df -Pk /opt 2>/dev/null || df -Pk /) | awk 'NR==2{print $4}')\"; "
         "l=no; for f in /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock; do "
         "[ -e \"$f\" ] || continue; i=$(stat -c %i \"$f\"); "
         "grep -q \":$i \" /proc/locks 2>/dev/null && l=yes; done; echo \"DPKG_LOCK:$l\"";
}

PreflightReport parsePreflight(const std::string& output) {
  PreflightReport r;
  for (const auto& piece : text::split(output, '\n')) {
    std::string line = text::trimSpace(piece);
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    if (key == "SYSTEMD") r.systemd = value == "yes";
    if (key == "CURL") r.curl = value == "yes";
    if (key == "WGET") r.wget = value == "yes";
    if (key == "ARCH") r.arch = value;
    if (key == "DPKG_LOCK") r.dpkgBusy = value == "yes";
    if (key == "FREE_KB" && !value.empty() &&
        value.find_first_not_of("0123456789") == std::string::npos && value.size() < 16) {
      r.freeKB = std::stoll(value);
    }
  }
  return r;
}

std::vector<std::string> preflightProblems(const PreflightReport& r) {
  std::vector<std::string> out;
  if (!r.systemd) {
    out.push_back("VPS không chạy systemd (Kestrava cần systemd để chạy thành dịch vụ).");
  }
  if (!r.curl && !r.wget) {
    out.push_back(
        "VPS chưa có curl hoặc wget để tải bộ cài (cài bằng: apt install curl, hoặc dnf install "
        "curl).");
  }
  if (r.arch != "x86_64" && r.arch != "amd64") {
    out.push_back("Bộ xử lý của VPS (" + (r.arch.empty() ? std::string("không rõ") : r.arch) +
                  ") chưa được hỗ trợ: Kestrava hiện có bản cho x86_64 (amd64).");
  }
  if (r.freeKB >= 0 && r.freeKB < kInstallNeedsKB) {
    out.push_back("Ổ đĩa của VPS gần đầy: còn " + std::to_string(r.freeKB / 1024) +
                  " MB trống ở /opt, cần ít nhất " + std::to_string(kInstallNeedsKB / 1024) +
                  " MB.");
  }
  return out;
}

std::optional<std::string> runPreflight(const ssh::PrivCtx& ctx,
                                        const std::function<void(const std::string&)>& progress,
                                        const PreflightWait& wait) {
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    auto r =
        ssh::runPriv(ctx.client, ctx.mode, ctx.password, preflightCommand(), ssh::kProbeLimits);
    if (!r.ok()) return "Không kiểm tra được VPS trước khi cài: " + r.error;
    auto report = parsePreflight(r.output);
    auto problems = preflightProblems(report);
    if (!problems.empty()) {
      std::string msg = "VPS chưa sẵn sàng để cài Kestrava:";
      for (const auto& p : problems) msg += " " + p;
      return msg;
    }
    if (!report.dpkgBusy) return std::nullopt;
    auto waited =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    if (waited >= wait.lockLimit) {
      return "Một trình cài đặt khác (apt/dpkg) vẫn đang chạy trên VPS sau " +
             std::to_string(wait.lockLimit.count() / 60) +
             " phút chờ. Hãy đợi nó xong (hoặc khởi động lại VPS) rồi cài lại.";
    }
    if (progress) {
      progress("Đang chờ trình cài đặt khác trên VPS (apt/dpkg) chạy xong… đã chờ " +
               std::to_string(waited.count()) + " giây.");
    }
    std::this_thread::sleep_for(wait.poll);
  }
}

}  // namespace kestrava::remote
