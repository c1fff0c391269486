// admin.h - the operator's commands, run by the server binary:
//
//   cylindrix-server [--config FILE] admin COMMAND ...
//
// on the database the settings name, while servers run on it (but
// `restore`, which needs the server stopped). A SQLite database is only
// ever opened, never created: a missing one is an error.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "server/settings.h"
#include "server/settings_files.h"

namespace cylindrix::server {

// The commands and their arguments, one usage line each.
std::string AdminUsage();

// Runs one admin command (`args` after the word "admin"). The exit status:
// 0 done, 1 failed or nothing to do, 2 a usage error. `source` says where
// the settings came from, for the messages about a missing list.
int RunAdmin(const Settings& settings, const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             const SettingsSource& source = {});

}  // namespace cylindrix::server
