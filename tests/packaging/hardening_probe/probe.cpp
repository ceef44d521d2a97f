// Copies its arguments into a stack buffer of known size: the copy and the formatting go through the C
// library's checked variants when fortified, and the buffer gets a stack guard.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  char buffer[64];
  std::size_t length = std::strlen(argv[0]);
  std::memcpy(buffer, argv[0], length < sizeof buffer ? length + 1 : 1);
  if (length >= sizeof buffer) buffer[0] = '\0';
  std::snprintf(buffer + 1, sizeof buffer - 1, "%d", argc);
  std::puts(buffer);
  return 0;
}
