// EVAL_TRY: binds the value of an expected-valued expression, or returns its error unchanged.
#pragma once

#include <expected>
#include <utility>

#define EVAL_TRY(var, expr) \
  auto var = (expr);        \
  if (!var) return std::unexpected(std::move(var.error()))
