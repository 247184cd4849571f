// Placeholder: ColorMath is filled in by its engine's work.
