#include "rhai/parser/parser.hpp"

#include <optional>

#include "rhai/parser/native_stack.hpp"

namespace tesmar::rhai {

std::uint64_t fn_hash(std::string_view name, std::size_t arity) {
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : name) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  h ^= 0x9E3779B97F4A7C15ULL * (arity + 1);
  h *= 1099511628211ULL;
  return h;
}

const FnDef* ScriptData::find_fn(std::string_view name, std::size_t arity) const {
  auto it = fns_by_name.find(name);
  if (it == fns_by_name.end()) return nullptr;
  for (auto i : it->second) {
    const FnDef& f = fns[static_cast<std::size_t>(i)];
    if (f.params.size() == arity) return &f;
  }
  return nullptr;
}

std::string message(const ParseError& e) {
  std::string s = e.text;
  if (!e.pos.none()) {
    s += " (line " + std::to_string(e.pos.line) + ", position " + std::to_string(e.pos.col) + ")";
  }
  return s;
}

namespace {

struct Prec {
  int prec;
  bool right;
  Op op;
};

std::optional<Prec> binary_prec(Tok t) {
  switch (t) {
    case Tok::OrOr:
      return Prec{30, false, Op::None};
    case Tok::Pipe:
      return Prec{30, false, Op::BitOr};
    case Tok::Caret:
      return Prec{30, false, Op::BitXor};
    case Tok::AndAnd:
      return Prec{60, false, Op::None};
    case Tok::Amp:
      return Prec{60, false, Op::BitAnd};
    case Tok::EqEq:
      return Prec{90, false, Op::Eq};
    case Tok::NotEq:
      return Prec{90, false, Op::Ne};
    case Tok::KwIn:
      return Prec{110, false, Op::None};
    case Tok::Gt:
      return Prec{130, false, Op::Gt};
    case Tok::Ge:
      return Prec{130, false, Op::Ge};
    case Tok::Lt:
      return Prec{130, false, Op::Lt};
    case Tok::Le:
      return Prec{130, false, Op::Le};
    case Tok::DoubleQuestion:
      return Prec{135, false, Op::None};
    case Tok::Range:
    case Tok::RangeIncl:
      return Prec{140, false, Op::None};
    case Tok::Plus:
      return Prec{150, false, Op::Add};
    case Tok::Minus:
      return Prec{150, false, Op::Sub};
    case Tok::Star:
      return Prec{180, false, Op::Mul};
    case Tok::Slash:
      return Prec{180, false, Op::Div};
    case Tok::Percent:
      return Prec{180, false, Op::Mod};
    case Tok::Pow:
      return Prec{190, true, Op::Pow};
    case Tok::Shl:
      return Prec{210, false, Op::Shl};
    case Tok::Shr:
      return Prec{210, false, Op::Shr};
    default:
      return std::nullopt;
  }
}

Op compound_op(Tok t) {
  switch (t) {
    case Tok::PlusAssign:
      return Op::Add;
    case Tok::MinusAssign:
      return Op::Sub;
    case Tok::StarAssign:
      return Op::Mul;
    case Tok::SlashAssign:
      return Op::Div;
    case Tok::PercentAssign:
      return Op::Mod;
    case Tok::PowAssign:
      return Op::Pow;
    case Tok::ShlAssign:
      return Op::Shl;
    case Tok::ShrAssign:
      return Op::Shr;
    case Tok::AndAssign:
      return Op::BitAnd;
    case Tok::OrAssign:
      return Op::BitOr;
    case Tok::XorAssign:
      return Op::BitXor;
    default:
      return Op::None;
  }
}

Special special_of(std::string_view n) {
  if (n == "type_of") return Special::TypeOf;
  if (n == "Fn") return Special::FnPtr;
  if (n == "call") return Special::CallFn;
  if (n == "curry") return Special::Curry;
  if (n == "is_def_fn") return Special::IsDefFn;
  if (n == "is_def_var") return Special::IsDefVar;
  if (n == "print") return Special::Print;
  if (n == "debug") return Special::Debug;
  if (n == "eval") return Special::Eval;
  if (n == "get_fn_metadata_list") return Special::GetFnMetadata;
  return Special::None;
}

bool block_like(const Node* n) {
  switch (n->kind) {
    case NodeKind::Block:
    case NodeKind::If:
    case NodeKind::Switch:
    case NodeKind::While:
    case NodeKind::For:
    case NodeKind::Try:
    case NodeKind::Nop:
      return true;
    default:
      return false;
  }
}

class Parser {
 public:
  Parser(std::string_view src, const ParseOptions& o) : opts_(o) {
    LexOptions lo;
    lo.disabled = o.disabled;
    toks_ = tokenize(src, lo);
    sd_ = std::make_shared<ScriptData>();
  }

  std::expected<std::shared_ptr<ScriptData>, ParseError> run() {
    ctxs_.push_back(Ctx{});
    Node* main = node(NodeKind::Block, Position{1, 1});
    while (!err_ && peek().kind != Tok::Eof) {
      if (peek().kind == Tok::Error) {
        fail_tok();
        break;
      }
      if (peek().kind == Tok::KwFn || (peek().kind == Tok::KwPrivate && peek(1).kind == Tok::KwFn)) {
        if (!parse_fn_def()) break;
        continue;
      }
      Node* s = parse_stmt();
      if (!s) break;
      main->list.push_back(s);
      if (!end_stmt(s)) break;
    }
    if (err_) return std::unexpected(*err_);
    sd_->main = main;
    sd_->main_slots = ctxs_.back().max_slots;
    sd_->main_depth = ctxs_.back().max_depth;
    // Bind calls now that every function is known.
    for (Node* c : calls_) {
      if (c->kind == NodeKind::Call) {
        if (const FnDef* f = find_unbound(c->name, c->list.size())) c->fn_index = index_of(f);
      } else {  // Method
        if (const FnDef* f = sd_->find_fn(c->name, c->list.size())) c->fn_index = index_of(f);
        if (const FnDef* f = find_unbound(c->name, c->list.size() + 1)) c->slot2 = index_of(f);
      }
    }
    return sd_;
  }

 private:
  struct ScopeVar {
    std::string name;
    std::int32_t slot;
    bool is_const;
  };
  struct Capture {
    std::string name;
    Node* outer;  // how the enclosing frame reads it
  };
  struct Ctx {
    std::vector<ScopeVar> vars;
    std::int32_t next_slot = 0;
    std::int32_t max_slots = 0;
    bool is_fn = false;
    bool is_closure = false;
    std::vector<Capture> captures;
    std::vector<std::pair<Node*, std::size_t>> capture_refs;  // nodes to point at capture k
    int loops = 0;
    int depth = 0;
    int max_depth = 0;
  };

  const FnDef* find_unbound(const std::string& name, std::size_t arity) const {
    auto it = sd_->fns_by_name.find(name);
    if (it == sd_->fns_by_name.end()) return nullptr;
    for (auto i : it->second) {
      const FnDef& f = sd_->fns[static_cast<std::size_t>(i)];
      if (f.params.size() == arity && f.this_type.empty()) return &f;
    }
    return nullptr;
  }
  std::int32_t index_of(const FnDef* f) const { return static_cast<std::int32_t>(f - sd_->fns.data()); }

  const Token& peek(std::size_t k = 0) const {
    std::size_t i = p_ + k;
    return i < toks_.size() ? toks_[i] : toks_.back();
  }
  const Token& next() {
    const Token& t = toks_[p_];
    if (p_ + 1 < toks_.size()) ++p_;
    return t;
  }
  bool at(Tok k) const { return peek().kind == k; }
  bool accept(Tok k) {
    if (!at(k)) return false;
    next();
    return true;
  }
  std::nullptr_t fail(Position p, std::string text) {
    if (!err_) err_ = ParseError{std::move(text), p};
    return nullptr;
  }
  std::nullptr_t fail_tok() {
    const Token& t = peek();
    if (t.kind == Tok::Error) return fail(t.pos, t.text);
    if (t.kind == Tok::Eof) return fail(t.pos, "Script is incomplete");
    return fail(t.pos, "Unexpected '" + std::string(token_text(t.kind)) + "'");
  }
  bool expect(Tok k, std::string_view what) {
    if (accept(k)) return true;
    if (peek().kind == Tok::Error) {
      fail_tok();
      return false;
    }
    fail(peek().pos, "Expecting '" + std::string(token_text(k)) + "' " + std::string(what));
    return false;
  }

  Node* node(NodeKind k, Position p) {
    sd_->arena.push_back(std::make_unique<Node>());
    Node* n = sd_->arena.back().get();
    n->kind = k;
    n->pos = p;
    return n;
  }

  // ---- depth ----
  bool enter() {
    Ctx& c = ctxs_.back();
    ++c.depth;
    ++total_depth_;
    if (c.depth > c.max_depth) c.max_depth = c.depth;
    std::size_t limit = c.is_fn ? opts_.max_fn_expr_depth : opts_.max_expr_depth;
    if ((limit != 0 && static_cast<std::size_t>(c.depth) > limit) ||
        static_cast<std::size_t>(total_depth_) > kMaxParseDepth || stack_.exhausted()) {
      fail(peek().pos, c.is_fn ? "Expression in function body exceeds maximum complexity"
                               : "Expression exceeds maximum complexity");
      return false;
    }
    return true;
  }
  void leave() {
    --ctxs_.back().depth;
    --total_depth_;
  }
  struct Guard {
    Parser* p;
    bool ok;
    explicit Guard(Parser* x) : p(x), ok(x->enter()) {}
    ~Guard() { p->leave(); }
  };

  // ---- scopes ----
  std::int32_t declare(const std::string& name, bool is_const) {
    Ctx& c = ctxs_.back();
    std::int32_t s = c.next_slot++;
    if (c.next_slot > c.max_slots) c.max_slots = c.next_slot;
    c.vars.push_back(ScopeVar{name, s, is_const});
    return s;
  }
  struct ScopeMark {
    std::size_t vars;
    std::int32_t next_slot;
  };
  ScopeMark mark() const { return ScopeMark{ctxs_.back().vars.size(), ctxs_.back().next_slot}; }
  void restore(ScopeMark m) {
    ctxs_.back().vars.resize(m.vars);
    ctxs_.back().next_slot = m.next_slot;
  }

  // A node reading `name` in context `ci`, or null when no scope declares it.
  Node* resolve(const std::string& name, std::size_t ci, Position pos) {
    Ctx& c = ctxs_[ci];
    for (auto it = c.vars.rbegin(); it != c.vars.rend(); ++it) {
      if (it->name == name) {
        Node* n = node(NodeKind::Local, pos);
        n->slot = it->slot;
        n->is_const = it->is_const;
        n->name = name;
        return n;
      }
    }
    if (!c.is_closure || ci == 0) return nullptr;
    std::size_t k = 0;
    for (; k < c.captures.size(); ++k)
      if (c.captures[k].name == name) break;
    if (k == c.captures.size()) {
      Node* outer = resolve(name, ci - 1, pos);
      if (!outer) return nullptr;
      c.captures.push_back(Capture{name, outer});
    }
    Node* n = node(NodeKind::Local, pos);
    n->name = name;
    c.capture_refs.emplace_back(n, k);
    return n;
  }

  // ---- statements ----
  bool end_stmt(Node* s) {
    if (accept(Tok::Semicolon)) return true;
    if (at(Tok::RBrace) || at(Tok::Eof)) return true;
    if (block_like(s)) return true;
    if (at(Tok::Error)) {
      fail_tok();
      return false;
    }
    fail(peek().pos, "Expecting ';' to terminate statement");
    return false;
  }

  Node* parse_block() {
    Guard g(this);
    if (!g.ok) return nullptr;
    Position p = peek().pos;
    if (!expect(Tok::LBrace, "to start a statement block")) return nullptr;
    Node* b = node(NodeKind::Block, p);
    ScopeMark m = mark();
    ++block_depth_;
    while (!at(Tok::RBrace)) {
      if (at(Tok::Eof) || at(Tok::Error)) {
        if (at(Tok::Error)) return fail_tok();
        return fail(peek().pos, "Expecting '}' to end a statement block");
      }
      if (at(Tok::KwFn) || at(Tok::KwPrivate)) return fail(peek().pos, "Functions can only be defined at global level");
      Node* s = parse_stmt();
      if (!s) return nullptr;
      b->list.push_back(s);
      if (!end_stmt(s)) return nullptr;
    }
    next();
    restore(m);
    --block_depth_;
    return b;
  }

  Node* parse_stmt() {
    const Token& t = peek();
    switch (t.kind) {
      case Tok::Semicolon: {
        Position p = t.pos;
        return node(NodeKind::Nop, p);
      }
      case Tok::KwLet:
      case Tok::KwConst: {
        bool is_const = t.kind == Tok::KwConst;
        Position p = next().pos;
        if (!at(Tok::Ident)) {
          if (at(Tok::Error)) return fail_tok();
          return fail(peek().pos, "Expecting name of a variable");
        }
        std::string name = next().text;
        Node* init = nullptr;
        if (accept(Tok::Assign)) {
          init = parse_expr();
          if (!init) return nullptr;
        } else if (is_const) {
          return fail(peek().pos, "Expecting '=' after constant name");
        }
        Node* n = node(NodeKind::Let, p);
        n->a = init;
        n->is_const = is_const;
        n->is_global = is_const && ctxs_.size() == 1 && block_depth_ == 0;
        n->name = name;
        n->slot = declare(name, is_const);
        return n;
      }
      case Tok::KwBreak:
      case Tok::KwContinue: {
        bool brk = t.kind == Tok::KwBreak;
        Position p = next().pos;
        if (ctxs_.back().loops == 0) return fail(p, brk ? "'break' not inside a loop" : "'continue' not inside a loop");
        Node* n = node(brk ? NodeKind::Break : NodeKind::Continue, p);
        if (!at(Tok::Semicolon) && !at(Tok::RBrace) && !at(Tok::Eof)) {
          n->a = parse_expr();
          if (!n->a) return nullptr;
        }
        return n;
      }
      case Tok::KwReturn:
      case Tok::KwThrow: {
        bool ret = t.kind == Tok::KwReturn;
        Position p = next().pos;
        Node* n = node(ret ? NodeKind::Return : NodeKind::Throw, p);
        if (!at(Tok::Semicolon) && !at(Tok::RBrace) && !at(Tok::Eof)) {
          n->a = parse_expr();
          if (!n->a) return nullptr;
        }
        return n;
      }
      case Tok::KwImport:
      case Tok::KwExport:
        return fail(t.pos, "Modules are not supported");
      case Tok::KwFn:
        return fail(t.pos, "Functions can only be defined at global level");
      case Tok::KwIf:
      case Tok::KwSwitch:
      case Tok::KwWhile:
      case Tok::KwLoop:
      case Tok::KwDo:
      case Tok::KwFor:
      case Tok::KwTry:
      case Tok::LBrace: {
        // A statement that starts with a block construct ends with it: `if c { } [1]`
        // is two statements, not an index into the `if`.
        return parse_primary();
      }
      default:
        break;
    }
    Node* e = parse_expr();
    if (!e) return nullptr;
    Op cop = compound_op(peek().kind);
    if (at(Tok::Assign) || cop != Op::None) {
      Position p = next().pos;
      if (!check_assignable(e, p)) return nullptr;
      Node* v = parse_expr();
      if (!v) return nullptr;
      Node* n = node(NodeKind::Assign, p);
      n->a = e;
      n->b = v;
      n->op = cop;
      return n;
    }
    return e;
  }

  bool check_assignable(Node* e, Position p) {
    switch (e->kind) {
      case NodeKind::Local:
        if (e->is_const) {
          fail(e->pos, "Cannot assign to constant '" + e->name + "'");
          return false;
        }
        return true;
      case NodeKind::Unresolved:
      case NodeKind::This:
        return true;
      case NodeKind::Chain: {
        Node* last = e->list.back();
        if (last->kind == NodeKind::Method) break;
        for (Node* acc : e->list) {
          if (acc->flag) {
            fail(acc->pos, "'?.' and '?[' cannot be used on the left of an assignment");
            return false;
          }
        }
        if (e->a->kind == NodeKind::Local && e->a->is_const) {
          fail(e->a->pos, "Cannot assign to constant '" + e->a->name + "'");
          return false;
        }
        return true;
      }
      default:
        break;
    }
    fail(p, "Assignment to an expression that is not a variable, property or index");
    return false;
  }

  bool parse_fn_def() {
    std::vector<std::string> comments;
    for (std::string_view doc = peek().text; !doc.empty();) {
      auto nl = doc.find('\n');
      comments.emplace_back(doc.substr(0, nl));
      if (nl == std::string_view::npos) break;
      doc.remove_prefix(nl + 1);
    }
    bool is_private = accept(Tok::KwPrivate);
    Position p = next().pos;  // fn
    std::string this_type;
    if ((at(Tok::Ident) || at(Tok::Str)) && peek(1).kind == Tok::Dot) {
      this_type = next().text;
      next();
      // The language's short names of the built-in types.
      if (this_type == "int")
        this_type = "i64";
      else if (this_type == "float")
        this_type = "f64";
    }
    if (!at(Tok::Ident)) {
      if (at(Tok::Error)) return fail_tok(), false;
      return fail(peek().pos, "Expecting name of a function"), false;
    }
    std::string name = next().text;
    if (special_of(name) != Special::None) return fail(p, "'" + name + "' is a reserved function name"), false;
    if (!expect(Tok::LParen, "after the function name")) return false;
    ctxs_.push_back(Ctx{});
    ctxs_.back().is_fn = true;
    std::vector<std::string> params;
    while (!at(Tok::RParen)) {
      if (!at(Tok::Ident)) return fail(peek().pos, "Expecting a parameter name"), false;
      std::string pn = next().text;
      for (const auto& q : params)
        if (q == pn) return fail(p, "Duplicated parameter '" + pn + "'"), false;
      params.push_back(pn);
      declare(pn, false);
      if (!accept(Tok::Comma)) break;
    }
    if (!expect(Tok::RParen, "to close the parameters list")) return false;
    for (auto i : sd_->fns_by_name[name]) {
      const FnDef& f = sd_->fns[static_cast<std::size_t>(i)];
      if (f.params.size() == params.size() && f.this_type == this_type)
        return fail(p, "Function '" + name + "' with " + std::to_string(params.size()) +
                           " parameters is defined more than once"),
               false;
    }
    Node* body = parse_block();
    if (!body) return false;
    FnDef f;
    f.name = name;
    f.params = std::move(params);
    f.is_private = is_private;
    f.this_type = this_type;
    f.comments = std::move(comments);
    f.body = body;
    f.num_slots = ctxs_.back().max_slots;
    f.depth = ctxs_.back().max_depth;
    f.pos = p;
    ctxs_.pop_back();
    add_fn(std::move(f));
    return true;
  }

  std::int32_t add_fn(FnDef f) {
    auto idx = static_cast<std::int32_t>(sd_->fns.size());
    sd_->fns_by_name[f.name].push_back(idx);
    sd_->fns.push_back(std::move(f));
    return idx;
  }

  // ---- expressions ----
  Node* parse_expr() {
    Guard g(this);
    if (!g.ok) return nullptr;
    return parse_binary(0);
  }

  Node* parse_binary(int min_prec) {
    Node* lhs = parse_unary();
    if (!lhs) return nullptr;
    int chain = 0;
    Node* result = nullptr;
    while (true) {
      auto pr = binary_prec(peek().kind);
      if (!pr || pr->prec < min_prec) {
        result = lhs;
        break;
      }
      Tok tk = peek().kind;
      Position p = next().pos;
      // Each short-circuit operator adds a level that the evaluator recurses into;
      // a chain of arithmetic and comparison operators is evaluated in a loop and
      // counts once.
      bool is_plain = tk != Tok::AndAnd && tk != Tok::OrOr && tk != Tok::DoubleQuestion && tk != Tok::KwIn &&
                      tk != Tok::Range && tk != Tok::RangeIncl && !pr->right;
      if (!is_plain || chain == 0) {
        ++chain;
        if (!enter()) {
          result = nullptr;
          break;
        }
      }
      Node* rhs = parse_binary(pr->right ? pr->prec : pr->prec + 1);
      if (!rhs) {
        result = nullptr;
        break;
      }
      Node* n = nullptr;
      if (tk == Tok::AndAnd)
        n = node(NodeKind::And, p);
      else if (tk == Tok::OrOr)
        n = node(NodeKind::Or, p);
      else if (tk == Tok::DoubleQuestion)
        n = node(NodeKind::Coalesce, p);
      else if (tk == Tok::KwIn)
        n = node(NodeKind::In, p);
      else if (tk == Tok::Range || tk == Tok::RangeIncl) {
        n = node(NodeKind::RangeLit, p);
        n->flag = tk == Tok::RangeIncl;
      } else {
        n = node(NodeKind::Binary, p);
        n->op = pr->op;
      }
      n->a = lhs;
      n->b = rhs;
      lhs = n;
    }
    for (int i = 0; i < chain; ++i) leave();
    return result;
  }

  Node* parse_unary() {
    Tok k = peek().kind;
    if (k == Tok::Minus || k == Tok::Plus || k == Tok::Bang) {
      Position p = next().pos;
      Guard g(this);
      if (!g.ok) return nullptr;
      Node* a = parse_unary();
      if (!a) return nullptr;
      if (k == Tok::Minus && a->kind == NodeKind::Literal) {
        if (a->lit.is_int() && a->lit.as_int() != INT64_MIN) {
          a->lit = Value::integer(-a->lit.as_int());
          return a;
        }
        if (a->lit.is_float()) {
          a->lit = Value::floating(-a->lit.as_float());
          return a;
        }
      }
      Node* n = node(NodeKind::Unary, p);
      n->op = k == Tok::Minus ? Op::Neg : k == Tok::Plus ? Op::Plus : Op::Not;
      n->a = a;
      return n;
    }
    return parse_postfix();
  }

  Node* parse_args(std::vector<Node*>& out) {
    // '(' already consumed.
    while (!at(Tok::RParen)) {
      Node* a = parse_expr();
      if (!a) return nullptr;
      out.push_back(a);
      if (!accept(Tok::Comma)) break;
    }
    if (!expect(Tok::RParen, "to close the arguments list")) return nullptr;
    return reinterpret_cast<Node*>(1);
  }

  Node* parse_postfix() {
    Node* e = parse_primary();
    if (!e) return nullptr;
    while (true) {
      Tok k = peek().kind;
      if (k == Tok::Dot || k == Tok::QDot) {
        Position p = next().pos;
        if (!at(Tok::Ident)) {
          if (at(Tok::Error)) return fail_tok();
          return fail(peek().pos, "Expecting name of a property");
        }
        std::string name = next().text;
        Node* acc;
        if (accept(Tok::LParen)) {
          acc = node(NodeKind::Method, p);
          acc->name = name;
          if (!parse_args(acc->list)) return nullptr;
          acc->hash = fn_hash(name, acc->list.size());
          acc->hash2 = fn_hash(name, acc->list.size() + 1);
          acc->special = special_of(name);
          calls_.push_back(acc);
        } else {
          acc = node(NodeKind::Prop, p);
          acc->name = name;
          acc->hash = fn_hash("get$" + name, 1);
          acc->hash2 = fn_hash("set$" + name, 2);
        }
        acc->flag = k == Tok::QDot;
        e = chain_with(e, acc);
      } else if (k == Tok::LBracket || k == Tok::QBracket) {
        Position p = next().pos;
        Node* idx = parse_expr();
        if (!idx) return nullptr;
        if (!expect(Tok::RBracket, "to close the index")) return nullptr;
        Node* acc = node(NodeKind::Index, p);
        acc->a = idx;
        acc->flag = k == Tok::QBracket;
        e = chain_with(e, acc);
      } else {
        return e;
      }
    }
  }

  Node* chain_with(Node* e, Node* acc) {
    if (e->kind != NodeKind::Chain) {
      Node* c = node(NodeKind::Chain, e->pos);
      c->a = e;
      e = c;
    }
    // Accessor chains are evaluated in a loop, so a long chain is not deep.
    e->list.push_back(acc);
    return e;
  }

  Node* literal(Position p, Value v) {
    Node* n = node(NodeKind::Literal, p);
    n->lit = std::move(v);
    return n;
  }

  Node* parse_primary() {
    const Token& t = peek();
    Position p = t.pos;
    switch (t.kind) {
      case Tok::Int:
        next();
        return literal(p, Value::integer(t.i));
      case Tok::Float:
        next();
        return literal(p, Value::floating(t.f));
      case Tok::Str:
        next();
        return literal(p, Value::string(t.text));
      case Tok::Char:
        next();
        return literal(p, Value::character(t.c));
      case Tok::KwTrue:
        next();
        return literal(p, Value::boolean(true));
      case Tok::KwFalse:
        next();
        return literal(p, Value::boolean(false));
      case Tok::InterpBegin:
        return parse_interp();
      case Tok::LParen: {
        next();
        if (accept(Tok::RParen)) return literal(p, Value());
        Node* e = parse_expr();
        if (!e) return nullptr;
        if (!expect(Tok::RParen, "to close the parenthesised expression")) return nullptr;
        return e;
      }
      case Tok::LBracket: {
        next();
        Node* n = node(NodeKind::ArrayLit, p);
        bool all_lit = true;
        while (!at(Tok::RBracket)) {
          Node* e = parse_expr();
          if (!e) return nullptr;
          if (e->kind != NodeKind::Literal) all_lit = false;
          n->list.push_back(e);
          if (!accept(Tok::Comma)) break;
        }
        if (!expect(Tok::RBracket, "to end the array literal")) return nullptr;
        if (all_lit) {
          Array a;
          a.reserve(n->list.size());
          for (Node* e : n->list) a.push_back(e->lit);
          return literal(p, Value::array(std::move(a)));
        }
        return n;
      }
      case Tok::MapStart: {
        next();
        Node* n = node(NodeKind::MapLit, p);
        while (!at(Tok::RBrace)) {
          std::string key;
          if (at(Tok::Ident) || at(Tok::Str)) {
            key = next().text;
          } else if (peek().kind >= Tok::KwLet && peek().kind <= Tok::KwGlobal) {
            key = std::string(token_text(next().kind));
          } else {
            if (at(Tok::Error)) return fail_tok();
            return fail(peek().pos, "Expecting name of a property in the object map literal");
          }
          for (const auto& k2 : n->keys)
            if (k2 == key) return fail(p, "Duplicated property '" + key + "' in the object map literal");
          if (!expect(Tok::Colon, "after the property name")) return nullptr;
          Node* v = parse_expr();
          if (!v) return nullptr;
          n->keys.push_back(std::move(key));
          n->list.push_back(v);
          if (!accept(Tok::Comma)) break;
        }
        if (!expect(Tok::RBrace, "to end the object map literal")) return nullptr;
        return n;
      }
      case Tok::Pipe:
      case Tok::OrOr:
        return parse_closure();
      case Tok::LBrace:
        return parse_block();
      case Tok::KwIf:
        return parse_if();
      case Tok::KwSwitch:
        return parse_switch();
      case Tok::KwWhile:
      case Tok::KwLoop:
      case Tok::KwDo:
        return parse_while();
      case Tok::KwFor:
        return parse_for();
      case Tok::KwTry:
        return parse_try();
      case Tok::KwThis: {
        next();
        if (!ctxs_.back().is_fn) return fail(p, "'this' can only be used in functions");
        return node(NodeKind::This, p);
      }
      case Tok::KwGlobal: {
        next();
        if (!expect(Tok::DoubleColon, "after 'global'")) return nullptr;
        if (!at(Tok::Ident)) return fail(peek().pos, "Expecting name of a constant");
        Node* g = node(NodeKind::Global, p);
        g->name = next().text;
        return g;
      }
      case Tok::Ident: {
        std::string name = next().text;
        if (at(Tok::DoubleColon)) return fail(peek().pos, "Modules are not supported");
        if (accept(Tok::LParen)) {
          Node* n = node(NodeKind::Call, p);
          n->name = name;
          if (!parse_args(n->list)) return nullptr;
          n->hash = fn_hash(name, n->list.size());
          n->special = special_of(name);
          if (n->special == Special::IsDefVar && n->list.size() == 1 && n->list[0]->kind == NodeKind::Literal &&
              n->list[0]->lit.is_string()) {
            // Scopes are known here, so the answer is too.
            bool found = false;
            for (std::size_t ci = ctxs_.size(); ci-- > 0 && !found;) {
              for (const auto& v : ctxs_[ci].vars)
                if (v.name == n->list[0]->lit.str()) found = true;
              if (!ctxs_[ci].is_closure) break;
            }
            return literal(p, Value::boolean(found));
          }
          // A variable holding a function pointer may be called like a function.
          n->a = resolve(name, ctxs_.size() - 1, p);
          calls_.push_back(n);
          return n;
        }
        Node* v = resolve(name, ctxs_.size() - 1, p);
        if (v) return v;
        Node* u = node(NodeKind::Unresolved, p);
        u->name = name;
        return u;
      }
      case Tok::Error:
        return fail_tok();
      default:
        return fail_tok();
    }
  }

  Node* parse_interp() {
    Position p = next().pos;
    Node* n = node(NodeKind::Interp, p);
    while (true) {
      const Token& t = peek();
      if (t.kind == Tok::InterpEnd) {
        next();
        break;
      }
      if (t.kind == Tok::StrPart) {
        next();
        n->list.push_back(literal(t.pos, Value::string(t.text)));
      } else if (t.kind == Tok::InterpOpen) {
        next();
        Node* e = parse_expr();
        if (!e) return nullptr;
        if (!expect(Tok::InterpClose, "to close the interpolation")) return nullptr;
        n->list.push_back(e);
      } else {
        return fail_tok();
      }
    }
    if (n->list.size() == 1 && n->list[0]->kind == NodeKind::Literal) return n->list[0];
    if (n->list.empty()) return literal(p, Value::string(""));
    return n;
  }

  Node* parse_closure() {
    Guard g(this);
    if (!g.ok) return nullptr;
    Position p = peek().pos;
    ctxs_.push_back(Ctx{});
    ctxs_.back().is_fn = true;
    ctxs_.back().is_closure = true;
    std::vector<std::string> params;
    if (!accept(Tok::OrOr)) {
      next();  // |
      while (!at(Tok::Pipe)) {
        if (!at(Tok::Ident)) {
          if (at(Tok::Error)) return fail_tok();
          return fail(peek().pos, "Expecting a parameter name");
        }
        std::string pn = next().text;
        params.push_back(pn);
        declare(pn, false);
        if (!accept(Tok::Comma)) break;
      }
      if (!expect(Tok::Pipe, "to close the parameters list")) return nullptr;
    }
    Node* body = parse_stmt();
    if (!body) return nullptr;
    Ctx c = std::move(ctxs_.back());
    ctxs_.pop_back();
    FnDef f;
    f.name = "anon$" + std::to_string(sd_->fns.size());
    f.params = std::move(params);
    f.is_closure = true;
    f.body = body;
    f.depth = c.max_depth;
    f.pos = p;
    for (std::size_t k = 0; k < c.captures.size(); ++k)
      f.capture_slots.push_back(c.max_slots + static_cast<std::int32_t>(k));
    for (auto& [n, k] : c.capture_refs) n->slot = c.max_slots + static_cast<std::int32_t>(k);
    f.num_slots = c.max_slots + static_cast<std::int32_t>(c.captures.size());
    Node* n = node(NodeKind::Closure, p);
    for (auto& cap : c.captures) n->list.push_back(cap.outer);
    n->fn_index = add_fn(std::move(f));
    return n;
  }

  Node* parse_if() {
    Guard g(this);
    if (!g.ok) return nullptr;
    Position p = next().pos;
    Node* cond = parse_expr();
    if (!cond) return nullptr;
    Node* then = parse_block();
    if (!then) return nullptr;
    Node* n = node(NodeKind::If, p);
    n->a = cond;
    n->b = then;
    if (accept(Tok::KwElse)) {
      n->c = at(Tok::KwIf) ? parse_if() : parse_block();
      if (!n->c) return nullptr;
    }
    return n;
  }

  Node* parse_switch() {
    Guard g(this);
    if (!g.ok) return nullptr;
    Position p = next().pos;
    Node* subject = parse_expr();
    if (!subject) return nullptr;
    if (!expect(Tok::LBrace, "to start the switch cases")) return nullptr;
    Node* n = node(NodeKind::Switch, p);
    n->a = subject;
    while (!at(Tok::RBrace)) {
      Position cp = peek().pos;
      bool is_default = false;
      Node* sc = node(NodeKind::SwitchCase, cp);
      if (at(Tok::Ident) && peek().text == "_") {
        next();
        // `_ if guard =>` is a guarded case that matches any value; a bare `_` is the default.
        is_default = !at(Tok::KwIf);
        if (is_default && n->c) return fail(cp, "Duplicated default case in the switch");
      } else {
        while (true) {
          Node* pat = parse_unary();
          if (!pat) return nullptr;
          if (at(Tok::Range) || at(Tok::RangeIncl)) {
            bool incl = next().kind == Tok::RangeIncl;
            Node* hi = parse_unary();
            if (!hi) return nullptr;
            Node* r = node(NodeKind::RangeLit, pat->pos);
            r->a = pat;
            r->b = hi;
            r->flag = incl;
            pat = r;
          }
          sc->list.push_back(pat);
          if (!accept(Tok::Pipe)) break;
        }
      }
      if (!is_default && accept(Tok::KwIf)) {
        sc->a = parse_expr();
        if (!sc->a) return nullptr;
      }
      if (!expect(Tok::DoubleArrow, "after the switch case")) return nullptr;
      Node* body = at(Tok::LBrace) ? parse_block() : parse_stmt_expr();
      if (!body) return nullptr;
      sc->b = body;
      if (is_default)
        n->c = body;
      else
        n->list.push_back(sc);
      if (!accept(Tok::Comma)) {
        if (body->kind != NodeKind::Block && !at(Tok::RBrace))
          return fail(peek().pos, "Expecting ',' to separate the switch cases");
      }
    }
    next();
    return n;
  }

  // A switch arm body: an expression, or a statement such as `break`/`return`/`throw`.
  Node* parse_stmt_expr() {
    Tok k = peek().kind;
    if (k == Tok::KwBreak || k == Tok::KwContinue || k == Tok::KwReturn || k == Tok::KwThrow) return parse_stmt();
    return parse_expr();
  }

  Node* parse_while() {
    Guard g(this);
    if (!g.ok) return nullptr;
    const Token& t = next();
    Position p = t.pos;
    if (t.kind == Tok::KwDo) {
      ++ctxs_.back().loops;
      Node* body = parse_block();
      --ctxs_.back().loops;
      if (!body) return nullptr;
      bool until;
      if (accept(Tok::KwWhile))
        until = false;
      else if (accept(Tok::KwUntil))
        until = true;
      else
        return fail(peek().pos, "Expecting 'while' or 'until' after the do-loop body");
      Node* cond = parse_expr();
      if (!cond) return nullptr;
      Node* n = node(NodeKind::DoWhile, p);
      n->a = cond;
      n->b = body;
      n->flag = until;
      return n;
    }
    Node* cond = nullptr;
    if (t.kind == Tok::KwWhile) {
      cond = parse_expr();
      if (!cond) return nullptr;
    }
    ++ctxs_.back().loops;
    Node* body = parse_block();
    --ctxs_.back().loops;
    if (!body) return nullptr;
    Node* n = node(NodeKind::While, p);
    n->a = cond;
    n->b = body;
    return n;
  }

  Node* parse_for() {
    Guard g(this);
    if (!g.ok) return nullptr;
    Position p = next().pos;
    std::string item, counter;
    if (accept(Tok::LParen)) {
      if (!at(Tok::Ident)) return fail(peek().pos, "Expecting name of the loop variable");
      item = next().text;
      if (!expect(Tok::Comma, "after the loop variable")) return nullptr;
      if (!at(Tok::Ident)) return fail(peek().pos, "Expecting name of the counter variable");
      counter = next().text;
      if (!expect(Tok::RParen, "to close the loop variables")) return nullptr;
    } else {
      if (!at(Tok::Ident)) {
        if (at(Tok::Error)) return fail_tok();
        return fail(peek().pos, "Expecting name of the loop variable");
      }
      item = next().text;
    }
    if (!expect(Tok::KwIn, "after the loop variable")) return nullptr;
    Node* iter = parse_expr();
    if (!iter) return nullptr;
    ScopeMark m = mark();
    Node* n = node(NodeKind::For, p);
    n->slot = declare(item, false);
    if (!counter.empty()) n->slot2 = declare(counter, false);
    ++ctxs_.back().loops;
    Node* body = parse_block();
    --ctxs_.back().loops;
    if (!body) return nullptr;
    restore(m);
    n->a = iter;
    n->b = body;
    return n;
  }

  Node* parse_try() {
    Guard g(this);
    if (!g.ok) return nullptr;
    Position p = next().pos;
    Node* body = parse_block();
    if (!body) return nullptr;
    if (!expect(Tok::KwCatch, "after the try block")) return nullptr;
    ScopeMark m = mark();
    Node* n = node(NodeKind::Try, p);
    if (accept(Tok::LParen)) {
      if (!at(Tok::Ident)) return fail(peek().pos, "Expecting name of the error variable");
      n->slot = declare(next().text, false);
      if (!expect(Tok::RParen, "to close the catch variable")) return nullptr;
    }
    Node* handler = parse_block();
    if (!handler) return nullptr;
    restore(m);
    n->a = body;
    n->b = handler;
    return n;
  }

  NativeStackMark stack_;  // where the parse started
  std::vector<Token> toks_;
  std::size_t p_ = 0;
  ParseOptions opts_;
  std::shared_ptr<ScriptData> sd_;
  std::optional<ParseError> err_;
  std::vector<Ctx> ctxs_;
  std::vector<Node*> calls_;
  int total_depth_ = 0;
  int block_depth_ = 0;  // of the context being parsed; functions start their own
};

}  // namespace

std::expected<std::shared_ptr<ScriptData>, ParseError> parse_script(std::string_view src, const ParseOptions& opts) {
  Parser p(src, opts);
  return p.run();
}

}  // namespace tesmar::rhai
