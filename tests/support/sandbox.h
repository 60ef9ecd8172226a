#pragma once
// Runs a whole test program inside fresh PID, mount and network namespaces. Tests that start
// engines or kill processes by image name then see only their own processes and their own
// loopback: nothing they do can reach another test run on the same machine, and every process
// they leave behind dies with the namespace. Call it from a static initializer:
//
//   static const bool kSandboxed = kestrava::testing::enterSandbox();
//
// Inside, the program runs as a child of the namespace's first process, which reaps orphans
// (such as detached engines) as init would.
namespace kestrava::testing {

bool enterSandbox();

}  // namespace kestrava::testing
