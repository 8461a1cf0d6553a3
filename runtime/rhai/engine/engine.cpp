#include "rhai/engine/engine.hpp"

#include "rhai/eval/interpreter.hpp"

namespace tesmar::rhai {

std::string FnInfo::signature() const {
  std::string s;
  if (is_private) s += "private ";
  if (!this_type.empty()) s += "\"" + this_type + "\".";
  s += name;
  s += '(';
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (i) s += ", ";
    s += params[i];
  }
  s += ')';
  return s;
}

std::vector<FnInfo> Ast::functions() const {
  std::vector<FnInfo> out;
  if (!data_) return out;
  for (const FnDef& f : data_->fns) {
    if (f.is_closure) continue;
    out.push_back(FnInfo{f.name, f.params, f.is_private, f.this_type, f.comments});
  }
  return out;
}

Engine::Engine() : Engine(package::kStandard) {}
Engine::Engine(std::uint32_t groups) : cfg_(std::make_unique<EngineConfig>()) { cfg_->packages = groups; }
Engine Engine::new_raw() { return Engine(0); }

void Engine::register_fn(std::string name, std::vector<ParamSpec> params, HostFn fn, bool mut_first) {
  NativeFn f;
  f.name = std::move(name);
  f.params = std::move(params);
  f.host = std::move(fn);
  f.mut_first = mut_first;
  cfg_->host_fns.add(std::move(f));
}

std::expected<Ast, ParseError> Engine::compile(std::string_view script) const {
  ParseOptions po;
  po.max_expr_depth = cfg_->limits.max_expr_depth;
  po.max_fn_expr_depth = cfg_->limits.max_function_expr_depth;
  po.disabled = cfg_->disabled.empty() ? nullptr : &cfg_->disabled;
  auto r = parse_script(script, po);
  if (!r) return std::unexpected(r.error());
  Ast a;
  a.data_ = std::move(*r);
  return a;
}

std::expected<Value, EvalError> Engine::run(const Ast& ast, const RunOptions& opts) const {
  if (!ast.data_) return Value();
  Interpreter in(*cfg_, *ast.data_, ast.source_, opts.tag);
  Value out;
  if (!in.run_main(out)) {
    EvalError e = in.take_error();
    if (e.source.empty()) e.source = ast.source_;
    return std::unexpected(std::move(e));
  }
  return out;
}

std::expected<Value, EvalError> Engine::call_fn(const Ast& ast, std::string_view name, std::vector<Value> args,
                                                const RunOptions& opts) const {
  if (!ast.data_) return std::unexpected(EvalError::make(ErrorKind::FunctionNotFound, std::string(name)));
  Interpreter in(*cfg_, *ast.data_, ast.source_, opts.tag);
  Value out;
  if (opts.eval_ast && !in.run_main(out)) return std::unexpected(in.take_error());
  if (!in.call_named(name, args, out)) return std::unexpected(in.take_error());
  return out;
}

std::expected<Value, EvalError> Engine::eval(std::string_view script) const {
  auto ast = compile(script);
  if (!ast) {
    EvalError e = EvalError::make(ErrorKind::Parsing, ast.error().text, ast.error().pos);
    return std::unexpected(std::move(e));
  }
  return run(*ast);
}

}  // namespace tesmar::rhai
