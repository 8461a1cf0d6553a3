// The hosted cloud client of the engine (`tesmar cloud ...` and the development server's cloud
// routes): the stored session and its files (session_files.hpp), the one HTTP client of the
// management plane and runtime cells (client.hpp), and the commands built on them. A session
// whose management URL is not http(s) works against the local simulated cell instead of the
// network. The command dispatcher and the server's cloud bridge call in here; nothing here
// prints or serves: commands return receipts, and no receipt carries a bearer credential.
#pragma once

#include "cli/cloud/client.hpp"
#include "cli/cloud/session_files.hpp"
