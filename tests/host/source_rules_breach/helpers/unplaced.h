// A folder the layout does not place: where it may include from is nobody's guess.
#include "base/fail.h"
