// placeholder
namespace vexa::kinds::v1beta1 {}
