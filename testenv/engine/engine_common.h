#pragma once
// Pieces shared by the engine stand-in's long-running and one-shot modes.
#include <map>
#include <string>

namespace standin {

// Parsed command line: flag name -> value ("true" for flags without a value).
using Flags = std::map<std::string, std::string>;

std::string readText(const std::string& path);
bool writeText(const std::string& path, const std::string& content);  // atomic, 0600
bool exists(const std::string& path);
std::string trim(const std::string& s);
std::string randomPassword();

// The value of -data, found before full parsing because the switches live there.
std::string findDataDir(int argc, char** argv);
// Parses the flags; false (with the exit status) for an unknown flag or a missing value. An old
// engine does not know the one-shot flags.
bool parseFlags(int argc, char** argv, bool oldEngine, Flags& out, int& status);
// "host:port" or "[v6]:port"; an empty host means every address.
bool splitHostPort(const std::string& hp, std::string& host, int& port);

// One-shot runs: password reset and whitelist maintenance. Returns the exit status.
int runOneShot(const Flags& flags, const std::string& dataDir);

// Makes a self-signed certificate and key (PEM) unless both files exist already.
bool ensureSelfSignedCert(const std::string& certPath, const std::string& keyPath,
                          std::string& error);

}  // namespace standin
