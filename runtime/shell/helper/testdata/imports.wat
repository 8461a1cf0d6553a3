(module
  (import "env" "unused" (func))
  (memory (export "memory") 1)
  (func (export "tesmar_helper_alloc") (param i32) (result i32) (i32.const 0))
  (func (export "helper_f") (param i32 i32) (result i64) (i64.const 0)))
