// Bound methods of the live journal: the follow itself lives in remote/; its lines become page
// events here.
#include "app/app.h"

namespace kestrava::app {

ssh::SSHResult App::RemoteLogsFollow(const std::string& unit, int lines) {
  auto send = [this](const char* event, const Json& data) {
    if (ShellContext* shell = ctx.load()) shell->emit(event, data);
  };
  remote::FollowSinks sinks;
  sinks.line = [send, unit](const std::string& line) {
    send(remote::kLogEvent, Json{{"unit", unit}, {"line", line}});
  };
  sinks.ended = [send, unit](const std::string& message) {
    send(remote::kLogEndEvent, Json{{"unit", unit}, {"message", message}});
  };
  return logFollow.start(this->ssh, unit, lines, std::move(sinks));
}

ssh::SSHResult App::RemoteLogsStop() {
  return logFollow.stop();
}

}  // namespace kestrava::app
