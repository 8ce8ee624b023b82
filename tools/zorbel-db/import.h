#pragma once

// zorbel-db import NAME PATH... [options]: argv from NAME on.
int zorbel_db_import(int argc, char** argv);
