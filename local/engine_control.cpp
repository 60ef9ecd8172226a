#include "local/engine_control.h"

#include <charconv>

#include "local/addresses.h"
#include "platform/files.h"
#include "platform/layout.h"
#include "platform/net.h"
#include "platform/process.h"
#include "platform/text.h"

namespace kestrava::local {
namespace {

// The stored PID names the engine only while that process still has the engine's image name;
// after the engine died its number may belong to an unrelated program.
bool killRecordedEngine(int pid) {
  if (pid <= 0 || !process::hasImageName(pid, kEngineImage)) return false;
  return process::killTree(pid).has_value();
}

void killEngineImages() {
  (void)process::killByImage(kEngineImage);
  (void)process::killByImage(kMihomoImage);
}

}  // namespace

void writePID(int pid) {
  if (!files::makeDirs(layout::stateDir(), 0755)) return;
  (void)files::writeFileAtomic(layout::pidFile(), std::to_string(pid), 0600);
}

int readPID() {
  auto content = files::readFile(layout::pidFile());
  if (!content) return 0;
  std::string digits = text::trimSpace(*content);
  if (digits.size() > 1 && digits[0] == '+') digits.erase(0, 1);  // a sign is allowed, as in "+42"
  int pid = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return 0;
  return pid;
}

void clearPID() {
  (void)files::removeFile(layout::pidFile());
}

bool tcpListening(const std::string& host, int port, std::chrono::milliseconds timeout) {
  return net::tcpConnects(host, port, timeout);
}

Status engineStatus(http::Client& client, const std::string& base, const std::string& binaryPath) {
  Status s;
  s.panelURL = base;
  s.dataDir = layout::dataDir();
  s.binaryPath = binaryPath;
  s.binaryFound = files::fileExists(binaryPath);
  HealthAnswer health = probeHealth(client, base);
  if (!health.answered) return s;
  if (auto v = probeVersion(client, base)) {
    s.appVersion = v->version;
    s.mihomoVersion = v->mihomo;
  }
  s.running = true;
  s.mihomoOK = health.status == 200;
  s.state = s.mihomoOK ? "running" : "degraded";
  return s;
}

Outcome launchEngine(http::Client& client, const std::string& base, const std::string& enginePath,
                     const std::vector<std::string>& args) {
  if (!files::fileExists(enginePath)) {
    return {false, "Không tìm thấy kestrava.exe — hãy đặt đường dẫn trong Cài đặt."};
  }
  // Only the data folder itself is private; folders above it are ordinary ones.
  std::string dataDir = layout::dataDir();
  auto made = files::makeDirs(files::dirName(dataDir), 0755);
  if (made) made = files::makeDirs(dataDir, 0700);
  if (!made) return {false, "Không tạo được thư mục dữ liệu: " + made.error()};
  auto pid = process::launchDetached(enginePath, args, files::dirName(enginePath));
  if (!pid) return {false, "Khởi động thất bại: " + pid.error()};
  writePID(*pid);
  if (waitHealthy(client, base, kStartWait)) return {true, "Đã khởi động dịch vụ."};
  return {false, "Đã khởi chạy nhưng dịch vụ chưa phản hồi. Thử lại sau vài giây."};
}

Outcome stopEngine(http::Client& client, const std::string& base) {
  if (!killRecordedEngine(readPID())) killEngineImages();
  clearPID();
  if (waitStopped(client, base, kStopWait)) return {true, "Đã dừng dịch vụ."};
  return {false, "Không xác nhận được dịch vụ đã dừng."};
}

Outcome cleanEngine(http::Client& client, const std::string& base) {
  killEngineImages();
  clearPID();
  if (waitStopped(client, base, kCleanWait)) return {true, "Đã dọn dẹp: kill kestrava + mihomo."};
  return {false, "Đã gửi lệnh kill nhưng panel vẫn còn phản hồi — thử lại."};
}

PortCheck checkPorts(const GatewayConfig& cfg) {
  std::string panelHost = cfg.panelHost;
  if (panelHost.empty() || isUnspecifiedHost(panelHost)) panelHost = "127.0.0.1";
  struct Probe {
    std::string host;
    int port;
    const char* name;
  };
  const Probe probes[] = {{panelHost, cfg.panelPort, "Panel (HTTPS)"},
                          {"127.0.0.1", 9090, "mihomo API"},
                          {"127.0.0.1", 7890, "mihomo proxy"}};
  PortCheck check;
  for (const auto& p : probes) {
    check.ports.push_back({p.port, p.name, tcpListening(p.host, p.port)});
  }
  check.pid = readPID();
  return check;
}

PasswordInfo initialPassword() {
  auto content = files::readFile(layout::initialPasswordFile());
  if (!content) return {};
  return {true, "admin", text::trimSpace(*content)};
}

}  // namespace kestrava::local
