#include "remote/update_request.h"

#include <cstdio>

#include "platform/base64.h"
#include "platform/json.h"
#include "platform/text.h"
#include "remote/layout.h"
#include "ssh/runner.h"

namespace kestrava::remote {

using ssh::failResult;
using ssh::okResult;

std::string base36(uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[value % 36]);
    value /= 36;
  } while (value != 0);
  return out;
}

std::string rfc3339UTC(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto secs = floor<seconds>(t);
  auto day = floor<days>(secs);
  year_month_day date{day};
  hh_mm_ss time{secs - day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return buf;
}

std::string withoutLeadingV(const std::string& version) {
  if (!version.empty() && version[0] == 'v') return version.substr(1);
  return version;
}

std::string updateRequestJSON(const std::string& targetVersion, const std::string& currentVersion,
                              std::chrono::system_clock::time_point requestedAt,
                              uint64_t nonceNanos) {
  Json j = Json::object();
  j["targetVersion"] = targetVersion;
  j["currentVersion"] = currentVersion;
  j["requestedAt"] = rfc3339UTC(requestedAt);
  j["nonce"] = "manager-" + base36(nonceNanos);
  return dumpCompact(j);
}

namespace {

uint64_t unixNanosNow() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

}  // namespace

ssh::SSHResult remoteUpdate(ssh::sshSession& s, const std::string& version,
                            const LatestVersion& latest) {
  ssh::ServerChange op(s);
  const auto& ctx = op.ctx();
  if (ctx.mode == ssh::privNone) return ssh::noPrivResult();
  std::string requested = text::trimSpace(version);
  if (requested.empty()) {
    auto published = latest();
    if (!published) return failResult("Không lấy được manifest: " + published.error());
    requested = *published;
  }
  auto installed =
      ssh::runOn(ctx.client, "cat " + std::string(kInstalledVersionFile) + " 2>/dev/null");
  std::string target = withoutLeadingV(text::trimSpace(requested));
  std::string current = withoutLeadingV(text::trimSpace(installed.output));

  std::string body =
      updateRequestJSON(target, current, std::chrono::system_clock::now(), unixNanosNow());
  // The updater's path unit fires as soon as the file is created: written in place, the updater
  // could read it empty and end with "no request" before the bytes arrive. A rename shows it whole.
  const std::string written = std::string(kUpdateRequestFile) + ".new";
  auto r = ssh::runPriv(ctx.client, ctx.mode, ctx.password,
                        "echo " + base64::encode(body) + " | base64 -d > " + written +
                            " && mv -f " + written + " " + kUpdateRequestFile);
  if (!r.ok()) {
    return failResult("Không ghi được yêu cầu cập nhật: " + r.error, text::tail(r.output, 1000));
  }
  return okResult("Đã gửi yêu cầu cập nhật lên " + target +
                  ". Bấm 'Xem log cập nhật' để theo dõi.");
}

}  // namespace kestrava::remote
