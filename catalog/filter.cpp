#include "catalog/filter.h"

std::string directory_filter = "A:\\*.*";
