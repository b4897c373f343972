/*
 * Decodes both texts to scalars, then measures them with the unbounded two-row levenshtein
 * template.
 */
#include "NelvaCore/Text/EditDistance.hpp"

#include "NelvaCore/Text/Unicode.hpp"

namespace nelva::EditDistance {

std::size_t scalars(std::string_view a, std::string_view b) {
  return levenshtein(Unicode::scalars(a), Unicode::scalars(b));
}

}  // namespace nelva::EditDistance
