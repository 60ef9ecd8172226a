#include "remote/service.h"

#include "local/distribution_service.h"
#include "platform/text.h"
#include "remote/layout.h"
#include "remote/preflight.h"
#include "remote/server_config.h"
#include "remote/server_job.h"
#include "ssh/runner.h"

namespace kestrava::remote {

using ssh::failResult;
using ssh::okResult;
using ssh::SSHResult;

std::string installCommand(const std::string& scriptURL) {
  const std::string url = ssh::shSingleQuote(scriptURL);
  const std::string file = kJobDownload;
  // wget tries once: its default of twenty retries would hold the install for minutes on a
  // server whose download keeps breaking off. Both give up on a server that does not answer
  // within 20 s or a download that stalls (under 1 KiB/s for a minute, or nothing for 60 s).
  // The file is made root's alone before either writes into it.
  return "t=" + file +
         "; rm -f \"$t\" && (umask 077 && : >\"$t\") || exit 1; "
         "if curl -fsSL --connect-timeout 20 --speed-limit 1024 --speed-time 60 -o \"$t\" " +
         url + " || wget -q -t 1 --timeout=60 -O \"$t\" " + url +
         "; then bash \"$t\"; s=$?; "
         "else s=$?; echo 'Không tải được script cài đặt: '" +
         url + "; fi; rm -f \"$t\"; exit $s";
}

SSHResult remoteInstall(ssh::sshSession& s, const std::string& distributionHost,
                        const std::function<void(const std::string&)>& progress) {
  auto url = local::serviceURL(distributionHost, local::kInstallScriptPath);
  auto job = runJobOnSession(s, kJobInstall, installCommand(url), ssh::kInstallLimits,
                             [&](const ssh::PrivCtx& ctx) { return runPreflight(ctx, progress); });
  return jobResult(job, "Cài đặt thất bại: ", "Đã cài đặt/cập nhật Kestrava trên VPS.", 4000);
}

SSHResult installEngine(const ssh::PrivCtx& ctx, const std::string& distributionHost,
                        const std::function<void(const std::string&)>& progress) {
  if (ctx.mode == ssh::privNone) return ssh::noPrivResult();
  auto url = local::serviceURL(distributionHost, local::kInstallScriptPath);
  auto job = runJob(ctx, kJobInstall, installCommand(url), ssh::kInstallLimits,
                    [&] { return runPreflight(ctx, progress); });
  return jobResult(job, "Cài đặt thất bại: ", "Đã cài đặt/cập nhật Kestrava trên VPS.", 4000);
}

SSHResult systemctl(ssh::sshSession& s, const std::string& action, const std::string& okMessage) {
  ssh::ServerChange op(s);
  const auto& ctx = op.ctx();
  if (ctx.mode == ssh::privNone) return ssh::noPrivResult();
  auto r = ssh::runPriv(ctx.client, ctx.mode, ctx.password, "systemctl " + action + " kestrava",
                        ssh::kServiceLimits);
  if (!r.ok()) {
    return failResult("systemctl " + action + " thất bại: " + r.error, text::tail(r.output, 2000));
  }
  return okResult(okMessage);
}

SSHResult remoteStart(ssh::sshSession& s) {
  return systemctl(s, "start", "Đã khởi động dịch vụ trên VPS.");
}

SSHResult remoteStop(ssh::sshSession& s) {
  return systemctl(s, "stop", "Đã dừng dịch vụ trên VPS.");
}

SSHResult remoteRestart(ssh::sshSession& s) {
  return systemctl(s, "restart", "Đã khởi động lại dịch vụ trên VPS.");
}

int logLineCount(int requested) {
  return requested >= 1 && requested <= 500 ? requested : 100;
}

namespace {

// Journals are read through sudo when the account can, else as the login account (which may
// see less of them). Output counts even when the command failed.
SSHResult readLog(ssh::sshSession& s, const std::string& command, const std::string& okMessage,
                  const std::string& failPrefix) {
  auto ctx = ssh::privCtx(s);
  auto r = ssh::runMaybePriv(ctx.client, ctx.mode, ctx.password, command, ssh::kLogLimits);
  std::string out = text::trimSpace(r.output);
  if (!r.ok() && out.empty()) return failResult(failPrefix + r.error);
  return okResult(okMessage, out);
}

}  // namespace

SSHResult remoteLogs(ssh::sshSession& s, int lines) {
  return readLog(
      s,
      "journalctl -u kestrava -n " + std::to_string(logLineCount(lines)) + " --no-pager --all 2>&1",
      "Log dịch vụ (mới nhất)", "Không lấy được log: ");
}

SSHResult remoteUpdaterLog(ssh::sshSession& s) {
  return readLog(s,
                 "journalctl -u kestrava-updater -n 60 --no-pager --all 2>&1; "
                 "echo '----- update-result.json -----'; "
                 "cat " +
                     std::string(kUpdateResultFile) + " 2>/dev/null",
                 "Log cập nhật", "Không lấy được log cập nhật: ");
}

namespace {

// Removes a folder; the uninstall stops with a message when it is still there.
std::string removeOrFail(const std::string& dir) {
  return "rm -rf " + dir + "; if [ -e " + dir + " ]; then echo 'Không xóa được " + dir +
         ".'; exit 1; fi; ";
}

}  // namespace

std::string uninstallCommand(bool removeData) {
  // Stopping the service and removing the programs must work, or the uninstall has failed and
  // says so; the clean-up around them is best effort.
  std::string cmd =
      "systemctl stop kestrava kestrava-updater.path 2>/dev/null; "
      "case \"$(systemctl is-active kestrava 2>/dev/null)\" in "
      "active|activating|deactivating|reloading) "
      "echo 'Không dừng được dịch vụ kestrava.'; exit 1;; esac; "
      "systemctl disable kestrava kestrava-updater.path 2>/dev/null; "
      "rm -f /etc/systemd/system/kestrava.service /etc/systemd/system/kestrava-updater.path "
      "/etc/systemd/system/kestrava-updater.service; " +
      removeOrFail(kBinDir);
  if (removeData) {
    // The drop-in goes with the data: a later install must not run the old command line (a
    // public panel, old TLS paths) while the manager reads the defaults.
    cmd += std::string("rm -rf ") + kDropInDir + "; " + removeOrFail(kDataDir) + "rmdir " +
           kRootDir + " 2>/dev/null; ";
  }
  return cmd + "systemctl daemon-reload 2>/dev/null; userdel kestrava 2>/dev/null; exit 0";
}

SSHResult remoteUninstall(ssh::sshSession& s, bool removeData) {
  auto job = runJobOnSession(s, kJobUninstall, uninstallCommand(removeData), ssh::kServiceLimits);
  const auto& r = job.result;
  if (job.refused || !job.busyOp.empty() || job.linkLost) {
    return jobResult(job, "Gỡ cài đặt gặp lỗi: ", "", 2000);
  }
  if (!r.ok()) {
    auto why = text::trimSpace(r.output).empty() ? r.error : lastLine(r.output);
    return failResult("Gỡ cài đặt gặp lỗi: " + why, text::tail(r.output, 2000));
  }
  if (removeData) return okResult("Đã gỡ cài đặt và xóa toàn bộ dữ liệu trên VPS.");
  return okResult("Đã gỡ cài đặt Kestrava khỏi VPS (giữ lại thư mục dữ liệu).");
}

}  // namespace kestrava::remote
