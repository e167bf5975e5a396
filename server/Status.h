#pragma once

namespace dw::server {

// The status codes the server sends in "STATUS".
namespace status {
inline constexpr int Success = 0;
inline constexpr int MissingMember = 1; // a member is missing or has the wrong form
inline constexpr int BadKey = 3;        // the key is empty or belongs to no account
inline constexpr int BadRequest = 4;    // not a JSON object, or an unknown ACTION
inline constexpr int Outdated = 5;      // a SET_DAY older than the stored day
inline constexpr int NotFound = 7;      // nothing is stored under what was asked for
inline constexpr int ServerFailure = 8; // the server could not read or write its data
} // namespace status

} // namespace dw::server
