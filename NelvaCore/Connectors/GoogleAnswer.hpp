#pragma once

// The one reading rule the Google Meet and People answers share beyond ConnectorAnswer: a list
// counts only when it is an array whose every element is an object. One element of another kind
// makes the whole member read as no list, where ConnectorAnswer::objects would keep the objects
// around it.

#include <string_view>
#include <vector>

#include "NelvaCore/Foundation/Json.hpp"

namespace nelva::GoogleAnswer {

// The elements of the member, in order, when it is an array of objects only; empty otherwise.
std::vector<const Json*> objectArray(const Json& object, std::string_view key);

}  // namespace nelva::GoogleAnswer
