#include "NelvaCore/Offload/OffloadText.hpp"

#include "NelvaCore/Text/Unicode.hpp"

namespace nelva::OffloadText {

bool isWellFormedUTF8(std::string_view text) {
  for (const Unicode::Scalar& scalar : Unicode::Scalars(text)) {
    // Ill-formed bytes read as U+FFFD too; only the three bytes of a real one are that scalar.
    if (scalar.value == 0xFFFD && text.substr(scalar.offset, scalar.size) != "\xEF\xBF\xBD") {
      return false;
    }
  }
  return true;
}

}  // namespace nelva::OffloadText
