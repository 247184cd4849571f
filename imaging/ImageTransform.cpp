// Placeholder: ImageTransform is filled in by its engine's work.
