#pragma once

// Whether a dictation thanks the product: the Bangla word for thanks anywhere, or an English
// thanks followed by the product's name, also in its spoken and misheard spellings ("thank you,
// kwenna vale"). Pure; any thread.
//
//   Gratitude::isThanks("Thanks, Quennavale!");    // true
//   Gratitude::isThanks("thank you");              // false

#include <string_view>

namespace nelva::Gratitude {

bool isThanks(std::string_view text);

}  // namespace nelva::Gratitude
