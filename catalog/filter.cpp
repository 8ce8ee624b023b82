#include "catalog/filter.h"

std::string directory_spec = "A:\\*.*";
