// Facts about the system the tests run on.
#pragma once

namespace morvane::test {

// True when the Windows build runs under Wine (ntdll exports wine_get_version); false elsewhere.
bool running_under_wine();

}  // namespace morvane::test
