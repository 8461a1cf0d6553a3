;; Exports helper_f, which clashes with a script function f.
(module
  (memory (export "memory") 1)
  (data (i32.const 0) "42")
  (func (export "tesmar_helper_alloc") (param i32) (result i32) (i32.const 64))
  (func (export "helper_f") (param i32 i32) (result i64) (i64.const 2)))
