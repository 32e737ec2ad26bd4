// SPDX-License-Identifier: Apache-2.0
#pragma once
// The CLI's commands. Each takes the words and options after its name and
// returns the exit status (ExitCodes.h); a bad argument throws UsageError.

#include <string>
#include <vector>

namespace kestrune::cli {

using Args = std::vector<std::string>;

int Monitor(const Args& args);
int MonitorMqtt(const Args& args);  // monitor --mqtt URL
int Serve(const Args& args);
int Archive(const Args& args);
int Simulate(const Args& args);
int Devices(const Args& args);
int Firmware(const Args& args);
int LineStatus(const Args& args);
int DeviceNumber(const Args& args);
int Settings(const Args& args);
int FactoryDefault(const Args& args);
int Relay(const Args& args);
int Calls(const Args& args);
int Contacts(const Args& args);
int Users(const Args& args);   // users add | remove | list | passwd | role
int Tokens(const Args& args);  // tokens create | list | revoke
int CallsMaintenance(const Args& args);  // calls backup | restore | prune
int Normalise(const Args& args);
int Version(const Args& args);

}  // namespace kestrune::cli
