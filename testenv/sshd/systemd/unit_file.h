#pragma once
// Unit files as the service manager reads them: the fragment in the unit directory, then its
// drop-ins (NAME.d/*.conf in name order), with the command-line rules of ExecStart: specifiers,
// quoting, C escapes, and at start time $VAR / ${VAR} expansion.
#include <map>
#include <string>
#include <vector>

namespace sysd {

inline constexpr const char* kUnitDir = "/etc/systemd/system";

struct ExecCommand {
  std::vector<std::string> argv;  // argv[0] is the program to run (resolved at start)
  std::string path;               // what is executed
  bool ignoreFailure = false;     // "-" prefix
  bool noEnvExpand = false;       // ":" prefix
  bool fullPrivileges = false;    // "+" prefix: no User=, no sandboxing
};

struct PathWatch {
  std::string kind;  // PathExists, PathChanged, PathModified, DirectoryNotEmpty
  std::string path;
};

struct FileStamp {
  long long mtimeNs = -1;
  long long size = -1;
  bool operator==(const FileStamp&) const = default;
};

struct Unit {
  std::string name;                     // kestrava.service
  std::string fragment;                 // the unit file, empty when none was found
  std::vector<std::string> dropins;     // in the order they apply
  std::string loadState = "not-found";  // loaded | not-found | bad-setting
  std::string loadError;                // why a bad-setting unit refuses to start
  std::string description;

  std::string type = "simple";
  std::vector<ExecCommand> execStart;
  std::string user, group, workingDirectory, syslogIdentifier;
  std::vector<std::string> environment;       // NAME=VALUE in the order given
  std::vector<std::string> environmentFiles;  // a leading "-" means optional
  std::string protectHome = "no";
  std::string restart = "no";
  double restartSec = 0.1;
  double timeoutStopSec = 90;
  bool remainAfterExit = false;

  std::vector<PathWatch> watches;
  std::string triggers;  // Unit= of a path unit

  std::vector<std::string> wantedBy;
  std::vector<std::string> warnings;  // "file:line: text", logged when the unit is loaded

  std::map<std::string, FileStamp> sources;  // what was read, to notice later edits
};

// "kestrava" -> "kestrava.service"; names with a known suffix stay.
std::string normalizeUnitName(const std::string& name);
std::string unitSuffix(const std::string& name);

// Reads the unit and its drop-ins from `dir` as they are on disk now.
Unit loadUnit(const std::string& name, const std::string& dir = kUnitDir);

// True when the fragment or a drop-in changed, vanished or appeared since `u` was read.
bool sourcesChanged(const Unit& u, const std::string& dir = kUnitDir);

// %-specifiers of the system manager; false (with `error`) on an unknown one.
bool resolveSpecifiers(const std::string& text, const Unit& u, std::string& out,
                       std::string& error);

// Splits a command line into words: quotes removed, C escapes resolved. False on a bad escape
// or an unterminated quote.
bool splitWords(const std::string& text, std::vector<std::string>& words, std::string& error);

// $NAME (a word of its own, split at blanks), ${NAME} (in place), ${NAME:-x}, ${NAME:+x}, $$.
std::vector<std::string> expandEnvironment(const std::vector<std::string>& argv,
                                           const std::map<std::string, std::string>& env);

}  // namespace sysd
