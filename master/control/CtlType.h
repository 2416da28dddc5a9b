// The control types now live with the control parameters in the library.
#include "job/CtlType.h"
