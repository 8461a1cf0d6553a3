(module
  (memory (export "memory") 1)
  (func (export "tesmar_helper_alloc") (param i32) (result i32) (i32.const 0))
  (global (export "helper_g") i32 (i32.const 0)))
