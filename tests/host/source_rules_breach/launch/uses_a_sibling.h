// Starting the child needs nothing of the cleanup beside it: siblings stay apart.
#include "cleanup/cleanup.h"
