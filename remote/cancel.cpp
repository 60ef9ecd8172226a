#include "remote/cancel.h"

#include "ssh/run_control.h"
#include "ssh/runner.h"

namespace kestrava::remote {

ssh::SSHResult remoteCancel(ssh::sshSession& s) {
  std::shared_ptr<ssh::Client> client;
  {
    MutexLock lock(s.mu);
    client = s.client;
  }
  if (!client) return ssh::notConnectedResult();
  // Each cancelled operation answers its own call with the cancel, once the server side of it
  // has been stopped.
  if (ssh::runctl::cancelRunning(client.get()) == 0) {
    return ssh::okResult("Không có thao tác nào đang chạy trên VPS.");
  }
  return ssh::okResult("Đã yêu cầu hủy thao tác đang chạy trên VPS.");
}

}  // namespace kestrava::remote
