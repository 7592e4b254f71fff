#pragma once
// Natural ordering of names: digit runs compare as numbers, everything else as bytes.
#include <string>
#include <string_view>

namespace vistelo::scanner {

// The natural key of a name, encoded so that plain byte comparison of two keys is the
// natural comparison of the names. The name is cut into maximal runs of ASCII digits and of
// other bytes; a text run is kept as it stands, a digit run becomes its value as exactly 20
// decimal digits (a value beyond 2^64-1 counts as 0). Every run is closed by a zero byte,
// which no name can hold, so a run that is a prefix of another sorts first and a key with
// fewer runs sorts before a longer key that starts with the same runs.
std::string natural_sort_key(std::string_view name);

}  // namespace vistelo::scanner
