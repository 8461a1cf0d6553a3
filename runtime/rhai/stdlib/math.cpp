// Standard library: floating-point math and number conversions.
#include <cmath>

#include "rhai/stdlib/register.hpp"

namespace tesmar::rhai::stdlib {

namespace {

using F1 = double (*)(double);

template <F1 f>
bool unary(CallContext& ctx, Value** a, Value& out) {
  (void)ctx;
  double x = a[0]->is_int() ? static_cast<double>(a[0]->as_int()) : a[0]->as_float();
  out = Value::floating(f(x));
  return true;
}

double f_sin(double x) { return std::sin(x); }
double f_cos(double x) { return std::cos(x); }
double f_tan(double x) { return std::tan(x); }
double f_asin(double x) { return std::asin(x); }
double f_acos(double x) { return std::acos(x); }
double f_atan(double x) { return std::atan(x); }
double f_sinh(double x) { return std::sinh(x); }
double f_cosh(double x) { return std::cosh(x); }
double f_tanh(double x) { return std::tanh(x); }
double f_asinh(double x) { return std::asinh(x); }
double f_acosh(double x) { return std::acosh(x); }
double f_atanh(double x) { return std::atanh(x); }
double f_sqrt(double x) { return std::sqrt(x); }
double f_exp(double x) { return std::exp(x); }
double f_ln(double x) { return std::log(x); }
double f_log10(double x) { return std::log10(x); }
double f_floor(double x) { return std::floor(x); }
double f_ceil(double x) { return std::ceil(x); }
double f_round(double x) { return std::round(x); }
double f_int(double x) { return std::trunc(x); }
double f_fract(double x) { return x - std::trunc(x); }

}  // namespace

void register_math(FnTable& t) {
  Registrar r{t, package::kBasicMath};
  struct Entry {
    const char* name;
    NativeImpl impl;
  };
  const Entry entries[] = {
      {"sin", unary<f_sin>},        {"cos", unary<f_cos>},      {"tan", unary<f_tan>},     {"asin", unary<f_asin>},
      {"acos", unary<f_acos>},      {"atan", unary<f_atan>},    {"sinh", unary<f_sinh>},   {"cosh", unary<f_cosh>},
      {"tanh", unary<f_tanh>},      {"asinh", unary<f_asinh>},  {"acosh", unary<f_acosh>}, {"atanh", unary<f_atanh>},
      {"sqrt", unary<f_sqrt>},      {"exp", unary<f_exp>},      {"ln", unary<f_ln>},       {"log", unary<f_log10>},
      {"floor", unary<f_floor>},    {"ceiling", unary<f_ceil>}, {"round", unary<f_round>}, {"int", unary<f_int>},
      {"fraction", unary<f_fract>},
  };
  for (const auto& e : entries) r.fn(e.name, {F}, e.impl);
  for (const char* n : {"sin", "cos", "tan", "asin", "acos", "atan", "sinh", "cosh", "tanh", "asinh", "acosh", "atanh",
                        "sqrt", "exp", "ln", "log"}) {
    for (const auto& e : entries)
      if (std::string_view(e.name) == n) r.fn(e.name, {I}, e.impl);
  }
  r.fn(
      "atan", {F, F}, RHAI_FN {
        (void)ctx;
        out = Value::floating(std::atan2(a[0]->as_float(), a[1]->as_float()));
        return true;
      });
  r.fn(
      "log", {F, F}, RHAI_FN {
        (void)ctx;
        out = Value::floating(std::log(a[0]->as_float()) / std::log(a[1]->as_float()));
        return true;
      });
  r.fn(
      "hypot", {F, F}, RHAI_FN {
        (void)ctx;
        out = Value::floating(std::hypot(a[0]->as_float(), a[1]->as_float()));
        return true;
      });
  r.fn(
      "is_nan", {F}, RHAI_FN {
        (void)ctx;
        out = Value::boolean(std::isnan(a[0]->as_float()));
        return true;
      });
  r.fn(
      "is_finite", {F}, RHAI_FN {
        (void)ctx;
        out = Value::boolean(std::isfinite(a[0]->as_float()));
        return true;
      });
  r.fn(
      "is_infinite", {F}, RHAI_FN {
        (void)ctx;
        out = Value::boolean(std::isinf(a[0]->as_float()));
        return true;
      });
  r.fn(
      "PI", {}, RHAI_FN {
        (void)ctx;
        (void)a;
        out = Value::floating(3.14159265358979323846);
        return true;
      });
  r.fn(
      "E", {}, RHAI_FN {
        (void)ctx;
        (void)a;
        out = Value::floating(2.71828182845904523536);
        return true;
      });
  r.fn(
      "to_radians", {F}, RHAI_FN {
        (void)ctx;
        out = Value::floating(a[0]->as_float() * 3.14159265358979323846 / 180.0);
        return true;
      });
  r.fn(
      "to_degrees", {F}, RHAI_FN {
        (void)ctx;
        out = Value::floating(a[0]->as_float() * 180.0 / 3.14159265358979323846);
        return true;
      });
}

}  // namespace tesmar::rhai::stdlib
