// placeholder so the model library is never empty
extern "C" const char steerwell_model_version[] = "0.1";
