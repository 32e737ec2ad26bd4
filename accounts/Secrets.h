// SPDX-License-Identifier: Apache-2.0
#pragma once
// Passwords and tokens, through libsodium: passwords hashed with Argon2id
// (libsodium's interactive limits, some 64 MB and 0.1 s a hash, paid only at
// sign-in); tokens are 256 random bits, kept only as their BLAKE2b hash, so
// that the call log's file (and its backups) hold no usable credential.
//
// Thread-safe.

#include <string>
#include <string_view>

namespace kestrune::accounts {

// A password an account may have: at least 10 characters, not the account's
// name (in any ASCII case), no control characters. Returns why not, "" if it may.
std::string PasswordProblem(std::string_view password, std::string_view account);

std::string HashPassword(std::string_view password);
// False also for a hash that is none (a damaged row).
bool VerifyPassword(const std::string& hash, std::string_view password);
// Costs what a VerifyPassword costs, for a name that has no account: an
// unknown name and a wrong password take the same time.
void SpendVerifyTime(std::string_view password);

// "kst_" and 43 base64url characters.
std::string NewToken();
// The hash a token is kept and looked up by (hex).
std::string TokenHash(std::string_view token);
// A session's id: 256 random bits, base64url.
std::string NewSessionId();

}  // namespace kestrune::accounts
