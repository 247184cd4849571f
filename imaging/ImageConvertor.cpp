// Placeholder: ImageConvertor is filled in by its engine's work.
