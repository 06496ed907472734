#include "capture/BDBitmapData.h"
