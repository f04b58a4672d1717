#include "kiln/gtk/gtk_backend.h"
