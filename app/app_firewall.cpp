// Bound methods of the Windows firewall rules.
#include "app/app.h"
#include "local/firewall.h"

namespace kestrava::app {

local::FirewallStatus App::GetFirewallStatus() {
  return local::firewallStatus(gatewayConfigCopy(), binaryPath());
}

ActionResult App::OpenFirewall() {
  auto applied = local::applyFirewallRules(local::firewallRules(binaryPath()));
  if (!applied) {
    return {false,
            "Không thêm được quy tắc tường lửa (có thể cần chạy Manager bằng quyền quản trị). Bạn "
            "vẫn có thể chạy thủ công lệnh hiển thị bên dưới. Chi tiết: " +
                applied.error()};
  }
  return {true,
          "Đã thêm quy tắc tường lửa cho Kestrava. Máy khác trong mạng có thể kết nối tới proxy."};
}

}  // namespace kestrava::app
