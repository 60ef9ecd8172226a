#include "remote/restore.h"

#include <ctime>
#include <regex>

#include "local/addresses.h"
#include "platform/clock_text.h"
#include "platform/files.h"
#include "platform/text.h"
#include "remote/backup_archive.h"
#include "remote/layout.h"
#include "remote/server_config.h"
#include "remote/service.h"
#include "ssh/runner.h"
#include "ssh/tunnel.h"

namespace kestrava::remote {
namespace {

using ssh::failResult;
using ssh::okResult;
using ssh::shSingleQuote;

constexpr const char* kStep = "__KESTRAVA_RESTORE__=";
constexpr const char* kKept = "__KESTRAVA_RESTORE_KEPT__=";
constexpr const char* kUploaded = "__KESTRAVA_UPLOAD__=";
constexpr int kSettleSeconds = 15;

std::string stamp() {
  return clocktext::format(std::time(nullptr), clocktext::Zone::utc, "%Y%m%d-%H%M%S");
}

const BackupFile* findFile(const BackupContents& c, const std::string& name) {
  for (const auto& f : c.files) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// Why the script stopped, in the user's words.
std::string stepText(const std::string& step, int port) {
  if (step == "upload") return "tệp tải lên VPS bị hỏng trên đường truyền";
  if (step == "stop") return "không dừng được dịch vụ";
  if (step == "place") return "không đặt được tệp vào chỗ";
  if (step == "reload") return "systemctl daemon-reload thất bại";
  if (step == "start") return "dịch vụ không khởi động được";
  if (step == "check") {
    return "dịch vụ không chạy hoặc panel không lắng nghe trên cổng " + std::to_string(port) +
           " sau " + std::to_string(kSettleSeconds) + " giây";
  }
  return "không chuẩn bị được tệp trên VPS (" + step + ")";
}

// Uploads the payload as the login account into a private temporary file; its path.
Result<std::string> upload(const ssh::PrivCtx& ctx, const std::string& payload) {
  auto r = ssh::runOnStdin(ctx.client,
                           std::string("umask 077; f=$(mktemp /tmp/kestrava-restore.XXXXXX) && "
                                       "cat >\"$f\" && echo \"") +
                               kUploaded + "$f\"",
                           payload);
  std::string path = ssh::parseKV(r.output, kUploaded);
  static const std::regex kExpected("/tmp/kestrava-restore\\.[A-Za-z0-9]+");
  if (!r.ok() || !std::regex_match(path, kExpected)) {
    return fail(r.ok() ? "VPS trả về đường dẫn tạm lạ" : r.error);
  }
  return path;
}

std::string installedVersion(const ssh::PrivCtx& ctx) {
  auto r =
      ssh::runOn(ctx.client, "head -n1 " + std::string(kInstalledVersionFile) + " 2>/dev/null");
  return r.ok() ? text::trimSpace(r.output) : "";
}

bool engineInstalled(const ssh::PrivCtx& ctx) {
  auto r = ssh::runOn(ctx.client, "[ -x " + std::string(kEnginePath) + " ] && echo __YES__");
  return r.output.find("__YES__") != std::string::npos;
}

std::string successMessage(const BackupContents& c, const GatewayConfig& cfg,
                           const std::string& kept, const std::string& versionHere) {
  std::string m = "Đã khôi phục bản sao lưu";
  if (!c.host.empty()) m += " của " + c.host;
  if (!c.createdAt.empty()) m += " (tạo lúc " + c.createdAt + ")";
  m += " lên VPS: dịch vụ đang chạy, panel lắng nghe trên cổng " + std::to_string(cfg.panelPort) +
       ".";
  if (!kept.empty()) m += " Trạng thái cũ của VPS được giữ tại " + kept + ".";
  if (!c.engineVersion.empty() && !versionHere.empty() && c.engineVersion != versionHere) {
    m += " Lưu ý: VPS này chạy Kestrava " + versionHere + ", bản sao lưu tạo với " +
         c.engineVersion + ".";
  }
  auto notes = hostSpecificNotes(cfg);
  if (!notes.empty()) m += " Cần kiểm tra: " + text::join(notes, "; ") + ".";
  return m;
}

}  // namespace

std::string restoreCommand(const std::string& upload, const std::string& sha256, int panelPort,
                           const std::string& keepDir) {
  std::string port = std::to_string(panelPort);
  return "up=" + shSingleQuote(upload) + "; want=" + shSingleQuote(sha256) +
         "; keep=" + shSingleQuote(keepDir) + "; dropin=" + kDropInDir + "; data=" + kDataDir +
         "; root=" + kRootDir +
         "; "
         "say() { echo \"" +
         kStep +
         "$1\"; }; "
         "got=$(sha256sum \"$up\" 2>/dev/null | cut -d' ' -f1); "
         "if [ \"$got\" != \"$want\" ]; then rm -f \"$up\"; say upload; exit 1; fi; "
         "stage=$(mktemp -d \"$root/.restore-stage.XXXXXX\") || "
         "{ rm -f \"$up\"; say stage; exit 1; }; "
         "if ! tar -xzf \"$up\" -C \"$stage\" --no-same-owner; then "
         "rm -rf \"$stage\" \"$up\"; say extract; exit 1; fi; "
         "rm -f \"$up\"; "
         "if ! { chown -R kestrava:kestrava \"$stage/data\" && "
         "find \"$stage/data\" -type d -exec chmod 0700 {} + ; }; then "
         "rm -rf \"$stage\"; say owner; exit 1; fi; "
         "[ -e \"$keep\" ] && keep=\"$keep-$$\"; "
         "mkdir -p \"$keep\" && chmod 0700 \"$keep\" || { rm -rf \"$stage\"; say keep; exit 1; }; "
         "had_data=; had_dropin=; placed_data=; placed_dropin=; "
         "rollback() { say \"$1\"; "
         "journalctl -u kestrava -n 20 --no-pager --all 2>&1 | tail -n 20; "
         "systemctl stop kestrava >/dev/null 2>&1; "
         "[ -n \"$placed_data\" ] && rm -rf \"$data\"; "
         "[ -n \"$placed_dropin\" ] && rm -rf \"$dropin\"; "
         "[ -n \"$had_data\" ] && mv \"$keep/data\" \"$data\"; "
         "[ -n \"$had_dropin\" ] && mv \"$keep/kestrava.service.d\" \"$dropin\"; "
         "rmdir \"$keep\" 2>/dev/null; rm -rf \"$stage\"; "
         "systemctl daemon-reload >/dev/null 2>&1; systemctl start kestrava >/dev/null 2>&1; "
         "sleep 1; "
         "if [ \"$(systemctl is-active kestrava 2>/dev/null)\" = active ]; then say back-running; "
         "else say back-stopped; fi; exit 1; }; "
         "systemctl stop kestrava || rollback stop; "
         "if [ -e \"$data\" ]; then "
         "mv \"$data\" \"$keep/data\" && had_data=1 || rollback place; fi; "
         "if [ -e \"$dropin\" ]; then "
         "mv \"$dropin\" \"$keep/kestrava.service.d\" && had_dropin=1 || rollback place; fi; "
         "mv \"$stage/data\" \"$data\" && placed_data=1 || rollback place; "
         "if [ -d \"$stage/kestrava.service.d\" ]; then "
         "mv \"$stage/kestrava.service.d\" \"$dropin\" && placed_dropin=1 || rollback place; fi; "
         "systemctl daemon-reload || rollback reload; "
         "systemctl start kestrava || rollback start; "
         "ok=; i=0; while [ $i -lt " +
         std::to_string(kSettleSeconds) +
         " ]; do i=$((i+1)); "
         "if [ \"$(systemctl is-active kestrava 2>/dev/null)\" = active ] && "
         "{ ss -ltn 2>/dev/null || netstat -ltn 2>/dev/null; } | grep -qE ':" +
         port +
         "($|[^0-9])'; then ok=1; break; fi; sleep 1; done; "
         "[ -n \"$ok\" ] || rollback check; "
         "rm -rf \"$stage\"; "
         "[ -z \"$had_data$had_dropin\" ] && rmdir \"$keep\" 2>/dev/null && keep=; "
         "echo \"" +
         kKept + "$keep\"; say ok";
}

std::vector<std::string> hostSpecificNotes(const local::GatewayConfig& cfg) {
  std::vector<std::string> notes;
  if (!cfg.connectHost.empty()) {
    notes.push_back("địa chỉ quảng bá đang là " + cfg.connectHost +
                    " (của VPS cũ) — hãy đặt IP công khai của VPS này");
  }
  auto specific = [](const std::string& h) {
    return !h.empty() && !local::isLoopbackHost(h) && !local::isUnspecifiedHost(h);
  };
  if (specific(cfg.panelHost)) {
    notes.push_back("panel bind vào " + cfg.panelHost + ", một địa chỉ riêng của VPS cũ");
  }
  if (specific(cfg.proxyHost)) {
    notes.push_back("proxy bind vào " + cfg.proxyHost + ", một địa chỉ riêng của VPS cũ");
  }
  for (const auto* path : {&cfg.tlsCertFile, &cfg.tlsKeyFile}) {
    if (!path->empty() && path->rfind(std::string(kDataDir) + "/", 0) != 0) {
      notes.push_back("tệp TLS " + *path +
                      " nằm ngoài thư mục dữ liệu nên không có trong bản "
                      "sao lưu — hãy chép nó sang VPS này");
    }
  }
  if (local::isUnspecifiedHost(cfg.panelHost) || local::isUnspecifiedHost(cfg.proxyHost)) {
    notes.push_back("tường lửa của VPS này chưa mở các cổng đang công khai — hãy mở lại nếu cần");
  }
  return notes;
}

ssh::SSHResult remoteRestore(ssh::sshSession& s, const std::string& path,
                             const std::string& distributionHost) {
  std::string source = text::trimSpace(path);
  if (source.empty()) return failResult("Chưa chọn tệp sao lưu.");
  auto bytes = files::readFile(source);
  if (!bytes) return failResult("Không đọc được tệp sao lưu: " + bytes.error());
  auto contents = checkBackup(*bytes);
  if (!contents) {
    return failResult("Tệp sao lưu không dùng được: " + contents.error() +
                      ". Chưa thay đổi gì trên VPS.");
  }
  auto payload = restorePayload(*contents);
  if (!payload) return failResult("Không chuẩn bị được dữ liệu khôi phục: " + payload.error());
  const BackupFile* copy = findFile(*contents, "data/manager-gateway.json");
  GatewayConfig cfg = configFromCopy(copy ? text::trimSpace(copy->data) : "");

  ssh::ServerChange op(s);
  const auto& ctx = op.ctx();
  if (ctx.mode == ssh::privNone) return ssh::noPrivResult();
  std::string installLog;
  if (!engineInstalled(ctx)) {
    auto installed = installEngine(ctx, distributionHost);
    if (!installed.ok) {
      return failResult("Chưa cài được Kestrava trên VPS nên chưa khôi phục: " + installed.message,
                        installed.output);
    }
    installLog = installed.output;
  }

  auto up = upload(ctx, *payload);
  if (!up) return failResult("Không tải được bản sao lưu lên VPS: " + up.error());
  auto r = ssh::runPriv(ctx.client, ctx.mode, ctx.password,
                        restoreCommand(*up, sha256Hex(*payload), cfg.panelPort,
                                       std::string(kRootDir) + "/restore-kept-" + stamp()));
  // Markers are read from the last one back: the journal that a rollback prints comes first.
  std::string step;
  for (const auto& line : text::split(r.output, '\n')) {
    std::string l = text::trimSpace(line);
    if (l.rfind(kStep, 0) == 0 && step.empty()) step = l.substr(std::string_view(kStep).size());
  }
  std::string outcome;
  for (const auto& line : text::split(r.output, '\n')) {
    std::string l = text::trimSpace(line);
    if (l.rfind(kStep, 0) == 0) outcome = l.substr(std::string_view(kStep).size());
  }
  if (outcome == "ok") {
    ssh::setRemotePanelPort(s, ctx.client, cfg.panelPort);
    return okResult(
        successMessage(*contents, cfg, ssh::parseKV(r.output, kKept), installedVersion(ctx)),
        text::tail(installLog, 2000));
  }
  std::string output = text::tail(r.output, 2000);
  if (step.empty()) {
    return failResult("Khôi phục không rõ kết quả trên VPS (" +
                          (r.ok() ? std::string("không có phản hồi") : r.error) +
                          "). Hãy xem trạng thái dịch vụ.",
                      output);
  }
  std::string m = "Khôi phục thất bại: " + stepText(step, cfg.panelPort) + ".";
  if (outcome == "back-running") {
    m += " Đã trả lại trạng thái cũ của VPS và dịch vụ đang chạy lại.";
  } else if (outcome == "back-stopped") {
    m += " Đã trả lại trạng thái cũ của VPS nhưng dịch vụ chưa chạy lại — xem log bên dưới.";
  } else {
    m += " Trên VPS chưa có gì thay đổi.";
  }
  return failResult(m, output);
}

}  // namespace kestrava::remote
