/*
 * Builds one sentence from the attribute's name, the expected phrase and the exception_type_name
 * of both the owner and the value, and throws it as a Python TypeError.
 */
#include "common/py/typed_attributes.hpp"

#include <string>

#include "common/py/python_errors.hpp"

namespace pellar::common::py {

void throw_attribute_type_error(nb::handle owner, const char* name, nb::handle attribute, const char* expected) {
  const std::string sentence = std::string("The attribute '") + name + "' of the " + exception_type_name(owner) +
                               " object must be " + expected + ", not " + exception_type_name(attribute) + ".";
  throw nb::type_error(sentence.c_str());
}

}  // namespace pellar::common::py
