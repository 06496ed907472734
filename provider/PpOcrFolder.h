#pragma once

#include <string>

// Where the provider finds the PP-OCR model when --ppocr-dir does not say: ppocr/ beside the
// program in the build tree, else share/ocrsnap/ppocr under the prefix the program is
// installed in (bin/../share/ocrsnap/ppocr).
std::string DefaultPpOcrFolder();
