// libFuzzer entry for the FLAC-in-CAF reader: any bytes must give samples or a CafFlacError.
// Built only with clang (tests/CMakeLists.txt); run as
//   build/fuzz/bin/CafFlacReaderFuzzer -max_total_time=60 corpus/

#include <cstddef>
#include <cstdint>
#include <span>

#include "NelvaCore/Meetings/Records/CafFlac.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  try {
    nelva::CafFlac::info(bytes);
    nelva::CafFlac::read(bytes);
  } catch (const nelva::CafFlacError&) {
    // Refusing damaged input is the expected outcome; anything else escapes and is reported.
  }
  return 0;
}
