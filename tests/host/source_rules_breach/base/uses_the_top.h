// A helper at the bottom that reaches up to the entry: a cycle in the making.
#include "driver/main.h"
