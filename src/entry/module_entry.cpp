// placeholder, replaced by the module entry
