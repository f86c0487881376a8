// The common base of the XML parser's classes: a virtual destructor and nothing else.
#pragma once

class PXP_Object {
public:
  PXP_Object() = default;
  PXP_Object(const PXP_Object&) = default;
  PXP_Object& operator=(const PXP_Object&) = default;
  virtual ~PXP_Object();
};
