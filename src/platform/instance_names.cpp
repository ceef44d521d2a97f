// The single-instance names of every platform: pure text, compiled everywhere so that both are tested on
// every build.
#include <string>

#include "platform/single_instance.h"

namespace morvane::platform {

// Builds a lock name and an address per user from the arguments alone, without touching the file
// system. On POSIX both lie in one folder, and private_folder is set only for the /tmp fallback;
// Windows puts them in two namespaces.
InstanceNames posix_instance_names(std::string_view app, const std::optional<std::string>& runtime_dir,
                                   unsigned long uid) {
  InstanceNames names;
  const std::string lower = [&] {
    std::string text(app);
    for (char& c : text)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
  }();
  if (runtime_dir && !runtime_dir->empty()) {
    names.folder = *runtime_dir;
    while (names.folder.size() > 1 && names.folder.back() == '/') names.folder.pop_back();
  } else {
    // App "Abc" with uid 1000 gives /tmp/abc-1000, and the lock /tmp/abc-1000/abc-instance.lock.
    names.folder = "/tmp/" + lower + "-" + std::to_string(uid);
    names.private_folder = true;
  }
  const std::string base = names.folder == "/" ? "/" : names.folder + "/";
  names.lock = base + lower + "-instance.lock";
  names.address = base + lower + "-instance.sock";
  return names;
}

InstanceNames windows_instance_names(std::string_view app, std::string_view user_sid, unsigned long session) {
  InstanceNames names;
  const std::string user(user_sid);
  names.lock = "Local\\" + std::string(app) + "-" + user + "-instance";
  names.address =
      "\\\\.\\pipe\\" + std::string(app) + "-" + user + "-" + std::to_string(session) + "-instance";
  return names;
}

}  // namespace morvane::platform
