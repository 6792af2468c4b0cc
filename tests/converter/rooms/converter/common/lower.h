#pragma once

#include "engine/upper.h"
